// The outbound queue of the bridge: sending order across threads, pages that
// go away, malformed messages and raw messages kept for the page to fetch.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "bridge/outbox.hpp"

namespace velun_shell::detail {
namespace {

struct Fixture {
  std::atomic<int> wakes{0};
  std::shared_ptr<Outbox> outbox = std::make_shared<Outbox>([this] { ++wakes; });
};

TEST(BridgeOutbox, KeepsSendingOrderAndWakesOncePerDrain) {
  Fixture f;
  auto view = f.outbox->add_view("main");
  auto channel = f.outbox->channel("main", 7);
  ASSERT_TRUE(channel);
  EXPECT_EQ(channel->id(), 7u);
  EXPECT_EQ(f.outbox->channel("settings", 7), nullptr);

  std::thread worker([&] {
    for (int i = 0; i < 500; ++i) ASSERT_TRUE(channel->send_json(std::to_string(i)));
  });
  worker.join();
  ASSERT_TRUE(channel->send_bytes({1, 2, 3}));
  ASSERT_TRUE(f.outbox->event("desktop://menu", std::nullopt, "\"upload\""));
  EXPECT_EQ(f.wakes, 1);

  auto items = f.outbox->drain();
  ASSERT_EQ(items.size(), 502u);
  for (int i = 0; i < 500; ++i) EXPECT_EQ(items[i].json, std::to_string(i));
  EXPECT_EQ(items[500].kind, Outbound::Kind::ChannelBytes);
  EXPECT_EQ(f.outbox->take_blob(view, items[500].blob), (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(f.outbox->take_blob(view, items[500].blob), std::nullopt);  // fetched once
  EXPECT_EQ(items[501].kind, Outbound::Kind::Event);

  ASSERT_TRUE(channel->send_json("1"));
  EXPECT_EQ(f.wakes, 2);
}

TEST(BridgeOutbox, RefusesMalformedJson) {
  Fixture f;
  f.outbox->add_view("main");
  auto channel = f.outbox->channel("main", 1);
  EXPECT_FALSE(channel->send_json("{\"a\":"));
  EXPECT_FALSE(channel->send_json("1]"));
  EXPECT_FALSE(f.outbox->event("e", std::nullopt, "not json"));
  EXPECT_TRUE(f.outbox->drain().empty());
}

TEST(BridgeOutbox, ChannelsOfAReplacedOrClosedPageStop) {
  Fixture f;
  auto view = f.outbox->add_view("main");
  auto channel = f.outbox->channel("main", 1);
  ASSERT_TRUE(channel->send_bytes({9}));
  auto items = f.outbox->drain();
  ASSERT_EQ(items.size(), 1u);

  f.outbox->new_page(view);
  EXPECT_FALSE(f.outbox->current(view, items[0].generation));
  EXPECT_EQ(f.outbox->take_blob(view, items[0].blob), std::nullopt);  // unfetched bytes went with the page
  EXPECT_FALSE(channel->send_json("1"));
  auto fresh = f.outbox->channel("main", 1);
  EXPECT_TRUE(fresh->send_json("1"));

  f.outbox->remove_view(view);
  EXPECT_FALSE(fresh->send_json("2"));
  EXPECT_EQ(f.outbox->channel("main", 1), nullptr);

  std::weak_ptr<Outbox> gone = f.outbox;
  auto orphan = fresh;
  f.outbox.reset();
  EXPECT_TRUE(gone.expired());
  EXPECT_FALSE(orphan->send_bytes({1}));
}

}  // namespace
}  // namespace velun_shell::detail
