// Names shared by the minifilter jovmf, the service and the writer handler: the recognition file
// that the service and the writer handler open under "\$\" on a cartridge volume so that the
// minifilter knows them, and the named events the minifilter sets for the service.
#pragma once

#include <string_view>

namespace jov::jovmf {

// 43 UTF-16 units, compared over their full length with the start of a create's file name.
inline constexpr std::u16string_view kRecognitionName = u"\\$\\JovWriterHandlerRecognition_5F2A9C40E1B7";
static_assert(kRecognitionName.size() == 43);

inline constexpr std::u16string_view kPortEventName = u"\\BaseNamedObjects\\RwkPortEvent";
inline constexpr std::u16string_view kMountNotifyEventName = u"\\BaseNamedObjects\\RwkMountNotifyEvent";
inline constexpr std::u16string_view kRawMountEventName = u"\\BaseNamedObjects\\RwkRawMountEvent";
inline constexpr std::u16string_view kDismountNotifyEventName = u"\\BaseNamedObjects\\RwkDismountNotifyEvent";
inline constexpr std::u16string_view kInfoChangeEventName =
    u"\\BaseNamedObjects\\RwkMountInformationChangeNotifyEvent";

// The prefix of every generated server-port name.
inline constexpr std::u16string_view kPortNamePrefix = u"\\FileSystem\\Filters\\RWKPORT_";

}  // namespace jov::jovmf
