#include "channels/PrintChannel.h"

#include "channels/CVuzozIrView.h"

namespace velko::channels {

using namespace velko::wizard;

using namespace velko::formats;

int PrintChannel::Deliver(CMyPropertySheet& /*sheet*/, const FieldList& fields, int option) {
  CVuzozIrView* view = PrintView;
  if (view == nullptr) return kNotDelivered;
  view->SetFieldList(&fields);
  const int printed = view->PrintForm(option);
  view->SetFieldList(nullptr);
  return printed;
}

}  // namespace velko::channels
