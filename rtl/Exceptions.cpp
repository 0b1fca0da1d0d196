#include "rtl/Exceptions.h"

namespace rtl {

Exception::Exception(String AMessage) : FMessage(std::move(AMessage)), FWhat(ToUtf8(FMessage)) {}

}  // namespace rtl
