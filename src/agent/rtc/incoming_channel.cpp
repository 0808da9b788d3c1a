#include "agent/rtc/incoming_channel.hpp"

#include "agent/rtc/peer_connection.hpp"

namespace brisvan::rtc {

std::shared_ptr<ChannelHandover> make_channel_handover(boost::asio::any_io_executor executor) {
  return runtime::make_channel<std::unique_ptr<DataChannelLink>>(std::move(executor), CHANNEL_HANDOVER_CAPACITY);
}

void accept_incoming_channel(std::shared_ptr<ChannelHandle> channel, std::shared_ptr<ChannelHandover> handover,
                             LinkLimits limits) {
  if (channel->label() != DATA_CHANNEL_LABEL) {
    try {
      channel->close();
    } catch (...) {
      // Nothing to report: the channel is unwanted either way.
    }
    return;
  }
  // A link that finds no room is dropped; its channel stays until the peer connection closes.
  handover->try_send(std::make_unique<DataChannelLink>(wrap_data_channel(std::move(channel), limits)));
}

std::function<void(std::shared_ptr<ChannelHandle>)> on_data_channel_handler(std::shared_ptr<ChannelHandover> handover,
                                                                             LinkLimits limits) {
  return [handover = std::move(handover), limits](std::shared_ptr<ChannelHandle> channel) {
    accept_incoming_channel(std::move(channel), handover, limits);
  };
}

}  // namespace brisvan::rtc
