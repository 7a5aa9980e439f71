#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/urlcache/UrlCacheView.h"

using namespace tessarine;
using browsercache::ContainerEntry;
using urlcache::UrlCacheView;

namespace {

// A container in `folder` whose entries are only listed.
class StubContainer : public browsercache::Container {
 public:
  explicit StubContainer(std::string folder) : folder_(std::move(folder)) {}
  std::string folder() const override { return folder_; }
  const char* storeName() const override { return "stub"; }
  browsercache::Status retrieve(const ContainerEntry&) override { return {}; }
  browsercache::Status openBody(const ContainerEntry&,
                                std::unique_ptr<browsercache::BodyStream>*) override {
    return {};
  }
  browsercache::Status remove(const ContainerEntry&) override { return {}; }

 protected:
  std::string folder_;
};

// A container that gives the entries it was made with.
class ListedContainer : public StubContainer {
 public:
  ListedContainer(std::string folder, std::vector<ContainerEntry> entries)
      : StubContainer(std::move(folder)), entries_(std::move(entries)) {}
  void enumerateInto(const browsercache::EntrySink& add) override {
    for (ContainerEntry e : entries_) add(std::move(e));
  }

 private:
  std::vector<ContainerEntry> entries_;
};

ContainerEntry entry(std::string url, std::string localPath, std::uint64_t lastAccess) {
  ContainerEntry e;
  e.url = std::move(url);
  e.localPath = std::move(localPath);
  e.lastAccess = lastAccess;
  return e;
}

}  // namespace

TEST(UrlCacheViewTest, LooksUpEveryCopyAndForgetsADeletedUrl) {
  auto one = std::make_shared<ListedContainer>(
      "/one", std::vector<ContainerEntry>{entry("http://a/x", "/one/x.gif", 5),
                                          entry("http://a/y", "", 1),
                                          entry("http://a/z", "/one/z.gif", 1)});
  auto two = std::make_shared<ListedContainer>(
      "/two", std::vector<ContainerEntry>{entry("http://a/x", "/two/x.gif", 9),
                                          entry("http://a/x", "/two/x[1].gif", 9),
                                          entry("http://a/y", "/one/y.gif", 0)});
  const auto view = UrlCacheView::build({one, nullptr, two});
  ASSERT_EQ(view->size(), 6u);
  EXPECT_EQ(view->entriesPerContainer(), (std::vector<std::size_t>{3, 0, 3}));
  EXPECT_EQ(view->container(2).get(), one.get());
  EXPECT_EQ(view->container(3).get(), two.get());
  EXPECT_EQ(view->unpack(3).localPath, "/two/x.gif");

  // The most recently used copy stands for a URL; on a tie, the first.
  EXPECT_EQ(view->find("http://a/x"), 3u);
  EXPECT_EQ(view->find("http://a/y"), 1u);
  EXPECT_EQ(view->find("http://a/none"), std::nullopt);
  EXPECT_EQ(view->copiesOf("http://a/x"), (std::vector<std::size_t>{0, 3, 4}));
  // A path lying in another container's folder is still found by its text.
  EXPECT_EQ(view->findLocal("/one/y.gif"), 5u);
  EXPECT_EQ(view->findLocal("/two/x[1].gif"), 4u);
  EXPECT_EQ(view->findLocal("/two/x[2].gif"), std::nullopt);

  view->forget("http://a/x");
  EXPECT_TRUE(view->forgotAny());
  EXPECT_TRUE(view->forgotten("http://a/x"));
  EXPECT_FALSE(view->forgotten("http://a/z"));
  EXPECT_EQ(view->find("http://a/x"), std::nullopt);
  EXPECT_TRUE(view->copiesOf("http://a/x").empty());
  EXPECT_EQ(view->findLocal("/one/x.gif"), std::nullopt);
  EXPECT_EQ(view->findLocal("/one/z.gif"), 2u);
  // The entries stay for an enumeration under way.
  EXPECT_EQ(view->entry(0).url(), "http://a/x");
}

TEST(UrlCacheViewTest, AUrlHeldManyTimesIsIndexedInOrder) {
  std::vector<ContainerEntry> many;
  for (int i = 0; i < 20000; ++i)
    many.push_back(entry(i % 2 ? "http://same/" : "http://u/" + std::to_string(i),
                         "/c/f" + std::to_string(i), static_cast<std::uint64_t>(i % 7)));
  const auto view = UrlCacheView::build({std::make_shared<ListedContainer>("/c", many)});
  const std::vector<std::size_t> copies = view->copiesOf("http://same/");
  ASSERT_EQ(copies.size(), 10000u);
  for (std::size_t i = 0; i < copies.size(); ++i) EXPECT_EQ(copies[i], 2 * i + 1);
  EXPECT_EQ(view->find("http://same/"), 13u);  // the first odd one with lastAccess 6
  EXPECT_EQ(view->find("http://u/19998"), 19998u);
  EXPECT_EQ(view->findLocal("/c/f12345"), 12345u);
}

namespace {

// A container that hands over entries it keeps packed, as a store with a
// memory of its files does, naming their local copies afresh.
class PackedContainer : public StubContainer {
 public:
  using StubContainer::StubContainer;
  void enumerateInto(const browsercache::EntrySink& add) override {
    ContainerEntry e = entry("http://p/a", "", 3);
    e.headers = "HTTP/1.1 200 OK\r\n\r\n";
    e.keyPath = folder_ + "/0123_0";
    const browsercache::PackedEntry base(e, folder_);
    add(base, folder_, "a.gif", "gif");
    add(base, folder_, "", "");                     // no local copy this time
    add(base, folder_ + "/other", "b.png", "png");  // paths of another folder
  }
};

}  // namespace

TEST(UrlCacheViewTest, EntriesAStoreKeepsPackedAreSharedWithTheirLocalNames) {
  auto packed = std::make_shared<PackedContainer>("/c");
  // What a gathering enumeration makes of them is what the view gives back.
  const std::vector<ContainerEntry> gathered = packed->enumerate();
  const auto view = UrlCacheView::build({packed});
  ASSERT_EQ(view->size(), gathered.size());
  for (std::size_t i = 0; i < gathered.size(); ++i) {
    const ContainerEntry e = view->unpack(i);
    EXPECT_EQ(e.url, gathered[i].url);
    EXPECT_EQ(e.headers, gathered[i].headers);
    EXPECT_EQ(e.keyPath, gathered[i].keyPath);
    EXPECT_EQ(e.localPath, gathered[i].localPath);
    EXPECT_EQ(e.fileExtension, gathered[i].fileExtension);
    EXPECT_EQ(view->entry(i).fileExtension(), gathered[i].fileExtension);
    EXPECT_EQ(view->entry(i).hasLocalPath(), !gathered[i].localPath.empty());
  }
  EXPECT_EQ(gathered[0].localPath, "/c/a.gif");
  EXPECT_EQ(gathered[2].localPath, "/c/other/b.png");
  EXPECT_EQ(view->findLocal("/c/a.gif"), 0u);
  EXPECT_EQ(view->findLocal("/c/other/b.png"), 2u);
  EXPECT_EQ(view->findLocal("/c/a.gi"), std::nullopt);
  EXPECT_EQ(view->copiesOf("http://p/a"), (std::vector<std::size_t>{0, 1, 2}));
}

namespace {

// A store past the size at which header text is held: it packs entries
// without it and reads it from its files when asked, while they hold it.
class HeadersOnAskingContainer : public StubContainer {
 public:
  using StubContainer::StubContainer;
  void enumerateInto(const browsercache::EntrySink& add) override {
    for (const char* url : {"http://h/a", "http://h/gone"}) {
      ContainerEntry e = entry(url, "", 1);
      e.headers = "HTTP/1.1 200 OK\r\nX: kept\r\n\r\n";
      e.keyPath = folder_ + "/" + std::string(url).substr(9) + "_0";
      add(browsercache::PackedEntry(e, folder_, false), folder_, "a", "");
    }
  }
  browsercache::Status readHeaders(const ContainerEntry& e, std::string* headers) const override {
    headers->clear();
    asked.push_back(e.keyPath);
    if (e.url == "http://h/gone") return browsercache::Status::notFound("gone");
    *headers = "HTTP/1.1 200 OK\r\nX: read\r\n\r\n";
    return {};
  }
  mutable std::vector<std::string> asked;
};

}  // namespace

TEST(UrlCacheViewTest, HeadersNotHeldAreReadFromTheStoreWhenAsked) {
  auto store = std::make_shared<HeadersOnAskingContainer>("/c");
  const auto view = UrlCacheView::build({store});
  ASSERT_EQ(view->size(), 2u);
  EXPECT_TRUE(store->asked.empty());  // building the view reads none
  EXPECT_EQ(view->entry(0).headers(), "HTTP/1.1 200 OK\r\nX: read\r\n\r\n");
  EXPECT_EQ(view->entry(1).headers(), "");  // its file no longer holds it
  EXPECT_EQ(store->asked, (std::vector<std::string>{"/c/a_0", "/c/gone_0"}));
  // A gathering enumeration fills them in the same way.
  const std::vector<ContainerEntry> gathered = store->enumerate();
  EXPECT_EQ(gathered[0].headers, "HTTP/1.1 200 OK\r\nX: read\r\n\r\n");
  EXPECT_EQ(gathered[1].headers, "");
}
