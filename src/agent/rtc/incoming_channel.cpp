#include "agent/rtc/incoming_channel.hpp"

#include "agent/rtc/peer_connection.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/channel_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "base/error.hpp"

namespace brisvan::rtc {

ChannelHandover::ChannelHandover(boost::asio::any_io_executor executor)
    : chan_(std::move(executor), CHANNEL_HANDOVER_CAPACITY) {}

bool ChannelHandover::try_send(std::unique_ptr<DataChannelLink> link) {
  return chan_.try_send(boost::system::error_code{}, std::move(link));
}

boost::asio::awaitable<std::unique_ptr<DataChannelLink>> ChannelHandover::receive() {
  auto [ec, link] = co_await chan_.async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
  if (ec == boost::asio::experimental::error::channel_closed) throw Error::fresh("channel closed");
  if (ec) throw boost::system::system_error(ec);
  co_return std::move(link);
}

std::optional<std::unique_ptr<DataChannelLink>> ChannelHandover::try_receive() {
  std::optional<std::unique_ptr<DataChannelLink>> out;
  chan_.try_receive([&](boost::system::error_code ec, std::unique_ptr<DataChannelLink> link) {
    if (!ec) out.emplace(std::move(link));
  });
  return out;
}

void ChannelHandover::close() { chan_.close(); }

std::shared_ptr<ChannelHandover> make_channel_handover(boost::asio::any_io_executor executor) {
  return std::make_shared<ChannelHandover>(std::move(executor));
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
