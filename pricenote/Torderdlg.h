// The order information window of Pricenote: the product box, the priority
// code for special pricing, the order web address (a link that opens in the
// desktop's browser) and the order telephone number.
//
// Controls keep the names, places and sizes of the form they come from
// (pixels at 96 dpi). The address and the number are the deployment
// settings OrderWebAddress and OrderTelephoneNumber; the title, the caption
// and the paragraph with the priority code are the product's. The opener
// that hands the address to the desktop is injectable so tests can watch
// the click.
#pragma once

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <functional>
#include <string>

namespace velko::pricenote {

// A label that reports a left click (press and release inside it).
class ClickLabel : public QLabel {
 public:
  explicit ClickLabel(QWidget* parent) : QLabel(parent) {}
  std::function<void()> onClick;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  bool pressed_ = false;
};

class Torderdlg : public QWidget {
 public:
  // Opens an address with the desktop's default handler; the result is
  // not examined.
  using Opener = std::function<void(const std::string& address)>;

  // Builds the form. `opener` defaults to the desktop's handler.
  explicit Torderdlg(Opener opener = {}, QWidget* parent = nullptr);

  // Click on the address label: opens the address.
  void URLClick();
  // Shows the hourglass while the opener runs, then the default cursor.
  void OpenWebAddress(const std::string& address);
  // Click on "Close": closes the form, which ends the program.
  void closeBtnClick();

  // The default opener: the desktop's default handler (platform/shell).
  static void OpenWithDesktop(const std::string& address);

  // The title of the application: the product's (product/Product.h).
  static const char* ApplicationTitle();
  // Gives the running application that title as its name, which the
  // desktop shows for the program (its window class). The display name is
  // left unset: the desktop would append it to every window caption.
  static void NameApplication();

  QLabel* Image;
  QGroupBox* GroupBox;
  QLabel* paragraph1;
  QLabel* paragraph2;
  ClickLabel* URL;
  QLabel* phonenumber;
  QPushButton* closeBtn;

 private:
  Opener opener_;
  std::string address_;
};

}  // namespace velko::pricenote
