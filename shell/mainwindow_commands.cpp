// The command slots of the main window that power, state, media, recording, screenshot and
// dialog handling fill in. Each is connected to its action, shortcut or signal already.
#include "shell/mainwindow.h"

void MainWindow::slot_Screen() {}
void MainWindow::slot_Save() {}
void MainWindow::slot_QuickSave() {}
void MainWindow::slot_Load() {}
void MainWindow::slot_LoadState(int) {}
void MainWindow::slot_playVideo(QString) {}
void MainWindow::slot_Prof() {}
void MainWindow::slot_ProfExtra() {}
void MainWindow::slot_DebugShow() {}
void MainWindow::slot_Highpol() {}
void MainWindow::slot_GenBanner() {}
void MainWindow::slot_Fullscreen() {}
void MainWindow::slot_Zoom() {}
void MainWindow::slot_About() {}
void MainWindow::slot_Service() {}
void MainWindow::slot_Power() {}
void MainWindow::slot_PowerOff() {}
void MainWindow::slot_Pause() {}
void MainWindow::slot_Eject() {}
void MainWindow::slot_Reset() {}
void MainWindow::slot_Settings() {}
void MainWindow::slot_Mute() {}
void MainWindow::slot_DataLoad() {}
void MainWindow::slot_DataChangeStorage() {}
void MainWindow::slot_DebugBP(int, uint, int) {}
void MainWindow::slot_TraceStep() {}
void MainWindow::make_task(TaskBase *) {}
void MainWindow::tasks_empty() {}
void MainWindow::slot_Record() {}
void MainWindow::slot_openRecord() {}
void MainWindow::slot_Annotation() {}
void MainWindow::slot_TestMode() {}
void MainWindow::slot_support() {}
void MainWindow::slot_siblingApp1() {}
void MainWindow::slot_siblingApp2() {}
void MainWindow::slot_siblingApp3() {}
