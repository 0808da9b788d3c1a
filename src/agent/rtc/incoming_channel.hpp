#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include "agent/rtc/channel_handle.hpp"
#include "agent/rtc/data_channel_link.hpp"
#include <boost/asio/any_io_executor.hpp>

#include "runtime/channel.hpp"

namespace brisvan::rtc {

inline constexpr std::size_t CHANNEL_HANDOVER_CAPACITY = 1;

// Carries the accepted link from the stack's thread to the waiting session.
using ChannelHandover = runtime::Channel<std::unique_ptr<DataChannelLink>>;

std::shared_ptr<ChannelHandover> make_channel_handover(boost::asio::any_io_executor executor);

// Wraps a channel labelled exactly "brisvan/1" and offers it to the hand-over
// queue without waiting (dropped when the queue is full or closed); closes any
// other channel.
void accept_incoming_channel(std::shared_ptr<ChannelHandle> channel, std::shared_ptr<ChannelHandover> handover,
                             LinkLimits limits = {});

// The peer connection's data-channel callback for a receiving session.
std::function<void(std::shared_ptr<ChannelHandle>)> on_data_channel_handler(
    std::shared_ptr<ChannelHandover> handover, LinkLimits limits = {});

}  // namespace brisvan::rtc
