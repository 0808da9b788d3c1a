#pragma once

#include <string_view>
#include <vector>

#include "agent/records/activity_json.hpp"
#include "agent/records/server_event.hpp"
#include "agent/records/signal_json.hpp"
#include "base/bytes.hpp"
#include "json/record.hpp"

namespace brisvan::records {

inline constexpr std::string_view DEVICE_KIND_NAMES[] = {"windows", "phone", "browser"};
inline constexpr json::EnumDesc DEVICE_KIND_ENUM{DEVICE_KIND_NAMES};

json::EnumCodec<DeviceKind, DEVICE_KIND_ENUM> json_codec(DeviceKind*);

inline constexpr json::Member DEVICE_MEMBERS[] = {
    json::member<&Device::id>("id"),
    json::member<&Device::name>("name"),
    json::member<&Device::kind>("kind"),
    json::member<&Device::online>("online"),
};
inline constexpr json::RecordDesc DEVICE_RECORD{"struct Device", DEVICE_MEMBERS};

// username and credential may be left out (empty), but null is no string.
inline constexpr json::Member ICE_SERVER_MEMBERS[] = {
    json::member<&IceServer::urls>("urls"),
    json::member<&IceServer::username>("username", json::Presence::Default),
    json::member<&IceServer::credential>("credential", json::Presence::Default),
};
inline constexpr json::RecordDesc ICE_SERVER_RECORD{"struct IceServer", ICE_SERVER_MEMBERS};

json::RecordCodec<Device, DEVICE_RECORD> json_codec(Device*);

// As its description says, except that the array form may also end after
// `urls` or after `username`, the rest then being empty.
struct IceServerCodec {
  static IceServer read(json::Reader& r);
  static IceServer from_value(const json::Value& v);
  static void write(json::Writer& w, const IceServer& server) { json::write_record(w, ICE_SERVER_RECORD, &server); }
};
IceServerCodec json_codec(IceServer*);

inline constexpr json::Member READY_MEMBERS[] = {json::member<&ServerEvent::Ready::ice_servers>("ice_servers")};
inline constexpr json::Member DEVICES_MEMBERS[] = {json::member<&ServerEvent::Devices::devices>("devices")};
inline constexpr json::Member SIGNAL_EVENT_MEMBERS[] = {
    json::member<&ServerEvent::Signal::from>("from"),
    json::member<&ServerEvent::Signal::session>("session"),
    json::member<&ServerEvent::Signal::signal>("signal"),
};
inline constexpr json::Member ACTIVITY_EVENT_MEMBERS[] = {
    json::member<&ServerEvent::Activity::device>("device"),
    json::member<&ServerEvent::Activity::activity>("activity"),
};
inline constexpr json::Member UNAVAILABLE_MEMBERS[] = {json::member<&ServerEvent::Unavailable::session>("session")};

inline constexpr json::VariantDesc SERVER_EVENT_VARIANTS[] = {
    json::struct_variant<ServerEvent, ServerEvent::Ready>(
        "ready", {"struct variant ServerEvent::Ready", READY_MEMBERS}),
    json::struct_variant<ServerEvent, ServerEvent::Devices>(
        "devices", {"struct variant ServerEvent::Devices", DEVICES_MEMBERS}),
    json::struct_variant<ServerEvent, ServerEvent::Signal>(
        "signal", {"struct variant ServerEvent::Signal", SIGNAL_EVENT_MEMBERS}),
    json::struct_variant<ServerEvent, ServerEvent::Activity>(
        "activity", {"struct variant ServerEvent::Activity", ACTIVITY_EVENT_MEMBERS}),
    json::struct_variant<ServerEvent, ServerEvent::Unavailable>(
        "unavailable", {"struct variant ServerEvent::Unavailable", UNAVAILABLE_MEMBERS}),
};
inline constexpr json::TaggedDesc SERVER_EVENT_RECORD{"internally tagged enum ServerEvent", SERVER_EVENT_VARIANTS};

json::TaggedCodec<ServerEvent, SERVER_EVENT_RECORD> json_codec(ServerEvent*);

// One event straight from the reader; what follows it is the caller's to check.
inline ServerEvent deserialize_server_event(json::Reader& reader) { return json::Codec<ServerEvent>::read(reader); }

// One WebSocket text message: exactly one event, only whitespace around it.
ServerEvent parse_server_event(std::string_view text);

// The /api/ice reply body: a JSON array of ICE servers, only whitespace around it.
std::vector<IceServer> parse_ice_servers(ByteView body);

}  // namespace brisvan::records
