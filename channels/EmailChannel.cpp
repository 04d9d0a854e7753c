#include "channels/EmailChannel.h"

#include "channels/EmailRegistration.h"
#include "wizard/CMyPropertySheet.h"

namespace velko::channels {

using namespace velko::wizard;

using namespace velko::formats;

int EmailChannel::Deliver(CMyPropertySheet& sheet, const FieldList& fields, int option) {
  return EmailRegistration(fields, sheet.ProductInfoPacket(), sheet.GetWindow(), option,
                           &savedFile_);
}

}  // namespace velko::channels
