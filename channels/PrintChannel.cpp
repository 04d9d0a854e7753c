#include "channels/PrintChannel.h"

#include "channels/CVuzozIrView.h"

int PrintChannel::Deliver(CMyPropertySheet& /*sheet*/, const FieldList& fields, int option) {
  CVuzozIrView* view = PrintView;
  if (view == nullptr) return kNotDelivered;
  view->SetFieldList(&fields);
  const int printed = view->PrintForm(option);
  view->SetFieldList(nullptr);
  return printed;
}
