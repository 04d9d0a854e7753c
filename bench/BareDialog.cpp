// The reference of the start-up benchmark: a bare Qt dialog of a given size
// with one label and one button, shown, painted and closed the way the
// wizard's intro dialog is when VELKO_QUIT_AT_INTRO=1. What the wizard takes
// beyond this is the kit's own start-up cost.
//
// Usage: bench_bare_dialog WIDTH HEIGHT
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <cstdlib>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const int width = argc > 2 ? std::atoi(argv[1]) : 400;
  const int height = argc > 2 ? std::atoi(argv[2]) : 300;
  QDialog dialog;
  dialog.setWindowTitle(QStringLiteral("Bare dialog"));
  dialog.setFixedSize(width > 0 ? width : 400, height > 0 ? height : 300);
  QLabel label(QStringLiteral("A bare dialog of the intro dialog's size."), &dialog);
  label.move(10, 10);
  QPushButton button(QStringLiteral("OK"), &dialog);
  button.move(10, 40);
  QTimer::singleShot(0, &dialog, [&dialog] {
    dialog.repaint();
    dialog.done(0);
  });
  dialog.exec();
  return 0;
}
