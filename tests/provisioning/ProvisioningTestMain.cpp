// The provisioning tests run with an application object, as the download waits in
// an event loop; the runtime object itself is made and freed by every test.

#include <QCoreApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  QCoreApplication LApp(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("TNuntio Tests"));
  return RUN_ALL_TESTS();
}
