// main() for widget tests: one QApplication for the whole program.
#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Lyrimo");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
