/*
 * Describes the JSON form of signals and of the LAN offer inside them, for reading and writing.
 * Member tables feed the variant table, which gives each alternative of Signal its tag text, and
 * the codec named by json_codec works from the tagged description. The two functions at the end
 * decode from an already parsed value instead of a reader.
 */
#pragma once

#include "agent/records/signal.hpp"
#include "agent/records/socket_address_json.hpp"
#include "json/record.hpp"

namespace brisvan::records {

inline constexpr json::Member LOCAL_OFFER_MEMBERS[] = {
    json::member<&LocalOffer::addresses>("addresses"),
    json::member<&LocalOffer::certificate>("certificate"),
    json::member<&LocalOffer::token>("token"),
};
// The Refuse settings below cover only the variants' own members; this nested record names no such
// setting of its own.
inline constexpr json::RecordDesc LOCAL_OFFER_RECORD{"struct LocalOffer", LOCAL_OFFER_MEMBERS};

json::RecordCodec<LocalOffer, LOCAL_OFFER_RECORD> json_codec(LocalOffer*);

inline constexpr json::Member OFFER_MEMBERS[] = {
    json::member<&Signal::Offer::sdp>("sdp"),
    json::member<&Signal::Offer::relay>("relay"),
};
inline constexpr json::Member ANSWER_MEMBERS[] = {json::member<&Signal::Answer::sdp>("sdp")};
inline constexpr json::Member LOCAL_MEMBERS[] = {json::member<&Signal::Local::offer>("offer")};

// The struct variants refuse members they do not declare; reject tolerates them.
inline constexpr json::VariantDesc SIGNAL_VARIANTS[] = {
    json::struct_variant<Signal, Signal::Offer>(
        "offer", {"struct variant Signal::Offer", OFFER_MEMBERS,
                  json::Unknown::Refuse}),
    json::struct_variant<Signal, Signal::Answer>(
        "answer", {"struct variant Signal::Answer", ANSWER_MEMBERS,
                   json::Unknown::Refuse}),
    json::struct_variant<Signal, Signal::Local>(
        "local", {"struct variant Signal::Local", LOCAL_MEMBERS,
                  json::Unknown::Refuse}),
    json::unit_variant<Signal, Signal::Reject>("reject", "unit variant Signal::Reject"),
};
inline constexpr json::TaggedDesc SIGNAL_RECORD{"internally tagged enum Signal", SIGNAL_VARIANTS};

json::TaggedCodec<Signal, SIGNAL_RECORD> json_codec(Signal*);

// The readers of a received signal, from the buffered value of a signal event.
inline Signal signal_from_content(const json::Value& value) { return json::Codec<Signal>::from_value(value); }
// Expects the LocalOffer itself, that is the value of the offer member, not the local signal
// around it.
inline LocalOffer local_offer_from_content(const json::Value& value) {
  return json::Codec<LocalOffer>::from_value(value);
}

}  // namespace brisvan::records
