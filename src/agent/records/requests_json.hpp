/*
 * Ties the redemption and pairing structs to their JSON forms and declares the calls that use
 * them. Each struct has a member table, a record description built on it and a json_codec overload
 * whose return type names the codec; the enum has a name table in place of members. The DeviceKind
 * inside EnrollRequest is described in server_event_json.hpp, so that header is needed here.
 */
#pragma once

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <string_view>

#include "agent/records/requests.hpp"
#include "agent/records/server_event_json.hpp"
#include "base/bytes.hpp"
#include "json/record.hpp"

namespace brisvan::records {

// The position is the enum's value, so the order must follow PickerKind: Files is 0 and gives
// "files", Folder is 1 and gives "folder".
inline constexpr std::string_view PICKER_KIND_NAMES[] = {"files", "folder"};
inline constexpr json::EnumDesc PICKER_KIND_ENUM{PICKER_KIND_NAMES};

json::EnumCodec<PickerKind, PICKER_KIND_ENUM> json_codec(PickerKind*);

inline constexpr json::Member REDEEM_REQUEST_MEMBERS[] = {json::member<&RedeemRequest::code>("code")};
inline constexpr json::RecordDesc REDEEM_REQUEST_RECORD{"struct RedeemRequest", REDEEM_REQUEST_MEMBERS};

inline constexpr json::Member PICK_TARGET_MEMBERS[] = {
    json::member<&PickTarget::to>("to"),
    json::member<&PickTarget::picker>("picker"),
};
inline constexpr json::RecordDesc PICK_TARGET_RECORD{"struct PickTarget", PICK_TARGET_MEMBERS};

inline constexpr json::Member ENROLL_REQUEST_MEMBERS[] = {
    json::member<&EnrollRequest::code>("code"),
    json::member<&EnrollRequest::name>("name"),
    json::member<&EnrollRequest::kind>("kind"),
};
inline constexpr json::RecordDesc ENROLL_REQUEST_RECORD{"struct EnrollRequest", ENROLL_REQUEST_MEMBERS};

// Taken from the record, so this text cannot differ from the one the codec is given.
inline std::string_view expect_pick_target() { return PICK_TARGET_RECORD.expecting; }

json::RecordCodec<RedeemRequest, REDEEM_REQUEST_RECORD> json_codec(RedeemRequest*);
json::RecordCodec<PickTarget, PICK_TARGET_RECORD> json_codec(PickTarget*);
json::RecordCodec<EnrollRequest, ENROLL_REQUEST_RECORD> json_codec(EnrollRequest*);

using HttpRequest = boost::beast::http::request<boost::beast::http::string_body>;

// Puts the RedeemRequest for code into the request's body; adds
// "Content-Type: application/json" unless a content type is set already.
void set_redeem_body(HttpRequest& request, std::string_view code);

// The picker member of the redemption reply, straight from its bytes reader.
inline PickerKind parse_picker_kind(json::Reader& reader) { return json::Codec<PickerKind>::read(reader); }

// The whole redemption reply.
PickTarget parse_pick_target(ByteView body);

}  // namespace brisvan::records
