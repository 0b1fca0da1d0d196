#include "rtl/Exceptions.h"

namespace rtl {

Exception::Exception(String AMessage) : FMessage(std::move(AMessage)), FWhat(ToUtf8(FMessage)) {}

EOutOfMemory::EOutOfMemory() : Exception(u"Out of memory") {}

}  // namespace rtl
