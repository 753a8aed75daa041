// The window's tests build real windows on Qt's offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <QStandardPaths>

#include "app/application.h"

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // Settings a test might reach go to Qt's test folders, never the user's.
  QStandardPaths::setTestModeEnabled(true);
  QApplication application(argc, argv);
  xdbf::app::PrepareApplication(application);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
