#include "download_fixture.hpp"

#include <thread>

#include "update/trust/file_digester.hpp"

// Downloads that break off or stall against a real HTTPS server, and what the resumptions make of
// them: a part where the server gives one, the whole file again where it does not, within one
// budget of resumptions, and the download's time limit.
namespace velmora::update {
namespace {

constexpr std::size_t kSize = 300000;
constexpr std::size_t kWhole = std::string::npos;
// How long a stalled answer holds its connection: longer than the read time-outs below.
constexpr auto kHold = 2s;

// What one answer of the server does. Bytes are counted from the file's start.
struct Answer {
  enum class Stall { none, before_headers, before_body };
  bool ranges = true;  // a range request gets its part; else the whole file again (200)
  std::string etag = "\"v1\"";
  std::size_t cut = kWhole;  // drops the connection once the file is sent up to here
  Stall stall = Stall::none;
  std::chrono::milliseconds pace{0};  // before each piece of at most 16 KiB
  bool length = true;                 // "Content-Length", else chunks
};
using Stall = Answer::Stall;

struct ResumeTest : DownloadTest {
  std::string file = [] {
    std::string bytes(kSize, '\0');
    for (std::size_t i = 0; i < kSize; ++i) bytes[i] = static_cast<char>((i * 131 + i / 7) % 256);
    return bytes;
  }();
  // The answers in turn; after the last, the whole file as the last would send it.
  std::vector<Answer> answers;
  std::mutex mutex;
  std::vector<bool> ranged;  // whether each request asked for a range

  void SetUp() override {
    DownloadTest::SetUp();
    https.server().Get("/f", [this](const httplib::Request& req, httplib::Response& res) {
      Answer answer;
      {
        std::lock_guard lock(mutex);
        const std::size_t n = ranged.size();
        if (n < answers.size()) {
          answer = answers[n];
        } else if (!answers.empty()) {
          const Answer& last = answers.back();
          answer = {last.ranges, last.etag, kWhole, Stall::none, last.pace, last.length};
        }
        ranged.push_back(req.has_header("Range"));
      }
      ++hits;
      if (answer.stall == Stall::before_headers) {
        https.wait_for_stop(kHold);
        return;
      }
      // As a server does: the part only if the file is still the one the request names.
      if (!answer.ranges ||
          (req.has_header("If-Range") && req.get_header_value("If-Range") != answer.etag))
        testing::ignore_range(req);
      res.set_header("ETag", answer.etag);
      auto send = [this, answer, first = true](std::size_t offset, std::size_t length,
                                               httplib::DataSink& sink) mutable {
        if (std::exchange(first, false) && answer.stall == Stall::before_body) {
          https.wait_for_stop(kHold);
          return false;
        }
        std::this_thread::sleep_for(answer.pace);
        const std::size_t end = std::min({offset + length, offset + 16384, answer.cut});
        if (offset >= end) return false;
        return sink.write(file.data() + offset, end - offset);
      };
      if (answer.length) {
        res.set_content_provider(file.size(), "application/octet-stream", std::move(send));
        return;
      }
      res.set_chunked_content_provider(
          "application/octet-stream",
          [send = std::move(send), this](std::size_t offset, httplib::DataSink& sink) mutable {
            if (offset < file.size()) return send(offset, file.size() - offset, sink);
            sink.done();
            return true;
          });
    });
    https.start();
  }

  // Answers still being sent read this fixture's members, which go before the base's servers.
  void TearDown() override { https.stop(); }

  void answer_with(std::vector<Answer> in_turn) {
    std::lock_guard lock(mutex);
    answers = std::move(in_turn);
    ranged.clear();
  }
  std::vector<bool> ranged_requests() {
    std::lock_guard lock(mutex);
    return ranged;
  }

  UpdateManifest manifest() const {
    UpdateManifest m = kManifest;
    m.download_url = https.url("/f");
    FileDigester digester(true);
    digester.update(file);
    m.sha256 = digester.finish().sha256;
    return m;
  }
};

// Whether `reports` end with the whole file ready, or else with an error that starts with
// `head` and ends with `tail`.
void expect_end(const std::vector<Reported>& reports, const fs::path& file,
                const std::string& content, const std::string& head, const std::string& tail) {
  ASSERT_FALSE(reports.empty());
  if (head.empty() && tail.empty()) {
    ASSERT_EQ(reports.back().kind, "ready") << reports.back().message;
    EXPECT_EQ(slurp(file), content);
    return;
  }
  const std::string message = last_error(reports);
  EXPECT_TRUE(message.starts_with(head) && message.ends_with(tail)) << message;
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(ResumeTest, AWholeFileAnswerStartsOverWithinTheSameResumptions) {
  const std::string given_up = " (nach 3 Wiederaufnahmen aufgegeben)";
  const std::string not_continued =
      " (nach 3 Wiederaufnahmen aufgegeben; der Server setzt abgebrochene Downloads nicht fort)";
  const std::string changed =
      " (nach 3 Wiederaufnahmen aufgegeben; die Datei auf dem Server hat sich während des "
      "Downloads geändert)";
  const Answer ignores{false, "\"v1\"", 100000};
  const Answer parts{true, "\"v1\"", 100000};
  const struct {
    std::string name;
    std::vector<Answer> answers;
    std::string head, tail;  // of the error; both empty: ready with the file
    std::vector<bool> ranged;
  } cases[] = {
      {"ranges served", {parts, {true, "\"v1\"", 200000}}, "", "", {false, true, true}},
      {"ranges ignored, two cuts", {ignores, ignores}, "", "", {false, true, true}},
      {"ranges ignored, three cuts",
       {ignores, ignores, ignores},
       "",
       "",
       {false, true, true, true}},
      {"ranges ignored, four cuts",
       {ignores, ignores, ignores, ignores},
       "Lesen: ",
       not_continued,
       {false, true, true, true}},
      {"a new file at every answer, two cuts",
       {{true, "\"v1\"", 100000}, {true, "\"v2\"", 100000}},
       "",
       "",
       {false, true, true}},
      {"a new file at every answer, four cuts",
       {{true, "\"v1\"", 100000},
        {true, "\"v2\"", 100000},
        {true, "\"v3\"", 100000},
        {true, "\"v4\"", 100000}},
       "Lesen: ",
       changed,
       {false, true, true, true}},
      {"parts, four cuts",
       {parts, {true, "\"v1\"", 150000}, {true, "\"v1\"", 200000}, {true, "\"v1\"", 250000}},
       "Lesen: ",
       given_up,
       {false, true, true, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    answer_with(c.answers);
    expect_end(download(manifest()), dir / "velmora_update", file, c.head, c.tail);
    EXPECT_EQ(ranged_requests(), c.ranged);
  }
}

// A server that goes silent or too slow before the first byte of the file is asked again, as one
// that stalls in the body is, and the end names what happened in the launcher's words.
TEST_F(ResumeTest, AStallBeforeTheFirstByteIsResumed) {
  // Short, but long enough for a loaded machine to send what is not meant to stall.
  settings.client.read_timeout = 700ms;
  const std::string silent = "Download stockt: 0.7 s lang keine Daten vom Server";
  const std::string given_up = " (nach 3 Wiederaufnahmen aufgegeben)";
  const Answer headers{true, "\"v1\"", kWhole, Stall::before_headers};
  const Answer body{true, "\"v1\"", kWhole, Stall::before_body};
  const Answer cut{true, "\"v1\"", 100000, Stall::none};
  const struct {
    std::string name;
    std::vector<Answer> answers;
    std::optional<net::MinimumRate> minimum_rate;
    std::string error;  // empty: ready with the file
    int hits;
  } cases[] = {
      {"silent before the headers, twice", {headers, headers, {}}, std::nullopt, "", 3},
      {"silent before the body, twice", {body, body, {}}, std::nullopt, "", 3},
      {"silent before a resumed part", {cut, headers, body, {}}, std::nullopt, "", 4},
      {"silent before the headers, four times",
       {headers, headers, headers, headers},
       std::nullopt,
       silent + given_up,
       4},
      {"below the minimum rate before the headers, four times",
       {headers, headers, headers, headers},
       net::MinimumRate{1024, 600ms},
       "Download zu langsam: weniger als 1 KiB/s über 0.6 s" + given_up,
       4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    answer_with(c.answers);
    settings.client.minimum_rate = c.minimum_rate;
    hits = 0;
    const auto reports = download(manifest());
    if (c.error.empty()) {
      expect_end(reports, dir / "velmora_update", file, "", "");
    } else {
      EXPECT_EQ(last_error(reports), c.error);
      EXPECT_FALSE(fs::exists(dir / "velmora_update"));
    }
    EXPECT_EQ(hits, c.hits);
  }
}

// The time limit follows what the publisher says of the file, never the server's length: five
// minutes (here 200 ms) plus the manifest's size at 16 KiB/s (here 1 MiB/s), or without a size
// the largest download allowed at that rate.
TEST_F(ResumeTest, TheTimeLimitFollowsTheManifestsSize) {
  settings.overall_base = 200ms;
  settings.overall_rate = 1024 * 1024;
  // 300000 bytes in 19 pieces, 40 ms apart: about 0.76 s.
  const std::string too_long = "Download dauert zu lange: nach 0.486 s abgebrochen";
  const struct {
    std::optional<std::uint64_t> size;
    bool length;
    std::string error;  // empty: ready with the file
  } cases[] = {
      {std::nullopt, true, ""},
      {std::nullopt, false, ""},
      {kSize, true, too_long},
      {kSize, false, too_long},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("size {}, length {}", c.size.value_or(0), c.length));
    answer_with({{true, "\"v1\"", kWhole, Stall::none, 40ms, c.length}});
    UpdateManifest m = manifest();
    m.size = c.size;
    const auto reports = download(m);
    if (c.error.empty()) {
      expect_end(reports, dir / "velmora_update", file, "", "");
    } else {
      EXPECT_EQ(last_error(reports), c.error);
    }
  }
}

}  // namespace
}  // namespace velmora::update
