/*
 * Describes the messages the agent sends to the service as compile-time tables, built from the
 * bottom up. Member tables pair struct fields with their JSON keys, the variant table gives each
 * of them a tag text and an alternative of ClientMessage, and the tagged description joins these
 * for the codec that json_codec names. The signal and activity values nested inside are described
 * in the included headers.
 */
#pragma once

#include <string>

#include "agent/records/activity_json.hpp"
#include "agent/records/client_message.hpp"
#include "agent/records/signal_json.hpp"
#include "json/record.hpp"

namespace brisvan::records {

inline constexpr json::Member LOGIN_MEMBERS[] = {
    json::member<&ClientMessage::Login::id>("id"),
    json::member<&ClientMessage::Login::token>("token"),
};
inline constexpr json::Member SIGNAL_MESSAGE_MEMBERS[] = {
    json::member<&ClientMessage::Signal::to>("to"),
    json::member<&ClientMessage::Signal::session>("session"),
    json::member<&ClientMessage::Signal::signal>("signal"),
};
inline constexpr json::Member ACTIVITY_MESSAGE_MEMBERS[] = {
    json::member<&ClientMessage::Activity::activity>("activity")};

// The service never sends these back; the reading texts only serve the test tool.
inline constexpr json::VariantDesc CLIENT_MESSAGE_VARIANTS[] = {
    json::struct_variant<ClientMessage, ClientMessage::Login>(
        "login", {"struct variant ClientMessage::Login", LOGIN_MEMBERS}),
    json::struct_variant<ClientMessage, ClientMessage::Signal>(
        "signal", {"struct variant ClientMessage::Signal", SIGNAL_MESSAGE_MEMBERS}),
    json::struct_variant<ClientMessage, ClientMessage::Activity>(
        "activity", {"struct variant ClientMessage::Activity", ACTIVITY_MESSAGE_MEMBERS}),
};
// Works from the table above, so a new message kind needs a row there as well as an alternative in
// ClientMessage.
inline constexpr json::TaggedDesc CLIENT_MESSAGE_RECORD{"internally tagged enum ClientMessage",
                                                        CLIENT_MESSAGE_VARIANTS};

json::TaggedCodec<ClientMessage, CLIENT_MESSAGE_RECORD> json_codec(ClientMessage*);

// The compact text of one message, sent as one WebSocket text message.
std::string client_message_to_json(const ClientMessage& message);

}  // namespace brisvan::records
