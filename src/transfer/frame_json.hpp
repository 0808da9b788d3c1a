#pragma once

#include <string>

#include "base/bytes.hpp"
#include "json/record.hpp"
#include "transfer/entry_json.hpp"
#include "transfer/frame.hpp"

namespace brisvan::transfer {

inline constexpr json::Member FILES_MEMBERS[] = {
    json::member<&Frame::Files::id>("id"),
    json::member<&Frame::Files::entries>("entries"),
};
inline constexpr json::Member PLAN_MEMBERS[] = {json::member<&Frame::Plan::offsets>("offsets")};
inline constexpr json::Member REFUSED_MEMBERS[] = {json::member<&Frame::Refused::reason>("reason")};
inline constexpr json::Member TEXT_MEMBERS[] = {json::member<&Frame::Text::body>("body")};

inline constexpr json::VariantDesc FRAME_VARIANTS[] = {
    json::struct_variant<Frame, Frame::Files>(
        "files", {"struct variant Frame::Files", FILES_MEMBERS, json::Unknown::Refuse}),
    json::struct_variant<Frame, Frame::Plan>(
        "plan", {"struct variant Frame::Plan", PLAN_MEMBERS, json::Unknown::Refuse}),
    json::unit_variant<Frame, Frame::Ack>("ack", "unit variant Frame::Ack"),
    json::unit_variant<Frame, Frame::Complete>("complete", "unit variant Frame::Complete"),
    json::struct_variant<Frame, Frame::Refused>(
        "refused", {"struct variant Frame::Refused", REFUSED_MEMBERS, json::Unknown::Refuse}),
    json::struct_variant<Frame, Frame::Text>(
        "text", {"struct variant Frame::Text", TEXT_MEMBERS, json::Unknown::Refuse}),
};
inline constexpr json::TaggedDesc FRAME_RECORD{"internally tagged enum Frame", FRAME_VARIANTS};

// The compact JSON text of a frame; no frame makes it fail.
std::string frame_to_json(const Frame& frame);
// Exactly one frame in the bytes, only whitespace after it.
Frame parse_frame(ByteView bytes);
// Both phases straight from a reader, nothing checked after the value.
Frame deserialize_frame(json::Reader& reader);

json::TaggedCodec<Frame, FRAME_RECORD> json_codec(Frame*);

}  // namespace brisvan::transfer
