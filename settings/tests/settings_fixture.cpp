// The look set's icons the settings widgets show, defined by the application's look in the
// program and here in the test program; settingsApp() fills them.
#include "settings/qf_look.h"

QIcon gIconInput;
QIcon gIconVideo;
QIcon gIconAudio;
QIcon gIconConfig;
QIcon gIconProblem;
