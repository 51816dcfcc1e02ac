// The icons of the program's look set that the settings draw with. The application's look
// defines and fills them from its skin before any settings widget exists (the page icons of
// the settings dialog and the warning icon of an input row over capacity).
#pragma once

#include <QIcon>

extern QIcon gIconInput;
extern QIcon gIconVideo;
extern QIcon gIconAudio;
extern QIcon gIconConfig;
extern QIcon gIconProblem;
