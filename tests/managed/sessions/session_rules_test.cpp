// The session's text rules: frame rates from lines and titles, the one-second bins and their summary, the
// output's line cutting and tail, the log-line parser, the failure diagnosis and the outcome of a session.
#include <gtest/gtest.h>

#include <bit>
#include <cctype>
#include <charconv>
#include <cmath>
#include <csignal>
#include <thread>

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

#include "../../platform/scratch.hpp"
#include "managed/files/digest.hpp"
#include "managed/sessions/diagnostics.hpp"
#include "managed/sessions/fps.hpp"
#include "managed/sessions/launch.hpp"
#include "managed/sessions/line_scan.hpp"
#include "managed/sessions/output.hpp"
#include "managed/sessions/report.hpp"
#include "managed/sessions/session.hpp"
#include "platform/job.hpp"

namespace quillmere::managed {
namespace {

TEST(FpsLines, ReadTheStatedRateAndNothingElse) {
  const std::vector<std::pair<std::string, std::optional<double>>> cases = {
      {"fps: 59.9", 59.9},
      {"avg 144 fps", 144},
      {"fps=2500", std::nullopt},
      {"fps limit: 60", std::nullopt},
      {"-5 fps", std::nullopt},
      {"fps", std::nullopt},
      {"fps: 0x1e", std::nullopt},
      {"fps: inf", std::nullopt},
      {"fps=+60,", 60},
      {"frame times: avg 16.9ms median 16.7 ms", 1000 / 16.7},
      {"frame times: median=0 ms", std::nullopt},
      {"frame times: 60 fps", std::nullopt},
      {"120 fps (target fps 144)", std::nullopt},
      {"fps: 60 fps_max=144", std::nullopt},
      {"fps: 60, set fps", std::nullopt},
      {"maxfps=60 fps: 58", std::nullopt},
      {"targetfps 90, 88 fps", std::nullopt},
      {"min_fps: 30", std::nullopt},
  };
  for (const auto& [line, expected] : cases) {
    SCOPED_TRACE(line);
    const auto got = parse_fps_line(line);
    ASSERT_EQ(got.has_value(), expected.has_value());
    if (got) {
      EXPECT_NEAR(*got, *expected, 1e-9);
    }
  }
}

TEST(FpsLines, GameTitles) {
  EXPECT_TRUE(is_game_fps_title("calvenor vi"));
  EXPECT_TRUE(is_game_fps_title("calvenor vi | 144 fps"));
  EXPECT_FALSE(is_game_fps_title("calvenor vi launcher - fps"));
  EXPECT_FALSE(is_game_fps_title("calvenor vii 60 fps"));
  EXPECT_TRUE(is_game_fps_title("  vzk6 [60 fps] "));
}

TEST(FpsSampler, BinsWeightsSourcesAndTheTimeline) {
  FpsSampler s;
  add_fps_sample(s, 10.0, 60, FpsSource::engine);
  add_fps_sample(s, 10.4, 62, FpsSource::engine);
  add_fps_sample(s, 11.2, 30, FpsSource::engine);
  ASSERT_EQ(s.all.bin_count, 1u);
  EXPECT_NEAR(s.all.weight_sum, 1.2, 1e-9);
  EXPECT_NEAR(s.all.weighted_sum / s.all.weight_sum, 61, 1e-9);
  // A gap over five seconds weighs one.
  add_fps_sample(s, 30, 30, FpsSource::engine);
  EXPECT_NEAR(s.all.weight_sum, 2.2, 1e-9);

  // Engine readings win within a second; an engine sample replaces the title ones of its second.
  FpsSampler t;
  add_fps_sample(t, 1.0, 55, FpsSource::title);
  add_fps_sample(t, 1.5, 60, FpsSource::engine);
  add_fps_sample(t, 1.7, 10, FpsSource::title);
  EXPECT_EQ(t.bin_source, FpsSource::engine);
  EXPECT_DOUBLE_EQ(t.bin_mean, 60);

  FpsAccumulator acc;
  for (int i = 0; i < 181; ++i) add_fps_bin(acc, i, 60, 1, FpsSource::engine);
  EXPECT_EQ(acc.timeline.size(), 91u);
  EXPECT_EQ(acc.stride, 2u);
}

TEST(FpsSampler, TheWarmUpIsLeftOutOnlyWhenEnoughFollowsIt) {
  FpsSampler short_run;
  for (int i = 0; i <= 100; ++i) add_fps_sample(short_run, i, 50, FpsSource::engine);
  auto m = build_session_metrics(short_run, 100.5);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->warmup, "included");
  EXPECT_EQ(m->source, "engine");
  EXPECT_DOUBLE_EQ(m->avg_fps, 50);
  EXPECT_DOUBLE_EQ(m->median_fps, 50);
  EXPECT_EQ(m->band_seconds[2], 101u);

  FpsSampler long_run;
  for (int i = 0; i <= 130; ++i) add_fps_sample(long_run, 5 + i, i < 120 ? 20 : 90, FpsSource::title);
  m = build_session_metrics(long_run, 150);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->warmup, "excluded");
  EXPECT_EQ(m->source, "title");
  EXPECT_DOUBLE_EQ(m->avg_fps, 90);
  // The last bin's gap of 15 s weighs one second: 11 s covered of the 25 s after the warm-up.
  EXPECT_EQ(m->effective_seconds, 11u);
  EXPECT_EQ(m->missing_seconds, 14u);

  EXPECT_FALSE(build_session_metrics(FpsSampler{}, 10));
}

// The drain drops a line before the parser when it holds none of the parser's words, so every word must be
// seen in any letter case, at every offset of the vector loop and its tail, and a plain line must show none.
TEST(LineScan, MarksEveryWordAnywhereAndNothingElse) {
  const std::pair<std::string_view, std::uint8_t> words[] = {
      {"=", mark_value}, {"FPS", mark_fps},         {"Shader", mark_shader}, {"fRAme TIMES:", mark_frame},
      {"gPu", mark_gpu}, {"ADApter", mark_adapter}, {"Device", mark_device}};
  const std::string filler = "[physics] step 16.67 ms, 903 bodies awake, 12 islands and more";
  EXPECT_EQ(line_marks(filler), 0);
  EXPECT_EQ(line_marks(""), 0);
  EXPECT_EQ(line_marks("f p"), 0);
  EXPECT_EQ(line_marks("f\xC6ps \xC6PS"), 0);  // bytes above ASCII never fold into letters
  for (const auto& [word, mark] : words) {
    for (std::size_t length = word.size(); length <= 40; ++length) {
      for (std::size_t at = 0; at + word.size() <= length; ++at) {
        std::string line = filler.substr(0, length);
        line.replace(at, word.size(), word);
        ASSERT_EQ(line_marks(line) & mark, mark) << line;
      }
    }
  }
}

// Lowering runs sixteen bytes, then eight, then one at a time: every byte value must come out the same in
// each of those parts.
TEST(LineScan, LoweringIsAsciiOnlyAtEveryPosition) {
  for (std::size_t length = 1; length <= 40; ++length) {
    for (int byte = 0; byte < 256; ++byte) {
      std::string text(length, 'Q');
      text[(static_cast<std::size_t>(byte) * 7) % length] = static_cast<char>(byte);
      std::string expected = text;
      for (char& c : expected)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
      std::string got(length, '\0');
      lower_ascii(text, got.data());
      ASSERT_EQ(got, expected) << length << " " << byte;
    }
  }
}

// The scan has a form for AVX2 where the processor has it; both forms must give the same bits.
TEST(LineScan, BothScansGiveTheSameBits) {
#if defined(QUILLMERE_SCAN_AVX2)
  if (!scan_has_avx2()) GTEST_SKIP() << "this processor has no AVX2";
  const std::string alphabet = "fFgGpPsShH:tTvViI=\r\n aZ\x80\xC6";
  std::uint64_t x = 99;
  std::string bytes(65, ' ');
  for (int round = 0; round < 20000; ++round) {
    for (char& c : bytes) {
      x = x * 6364136223846793005ull + 1442695040888963407ull;
      c = alphabet[(x >> 33) % alphabet.size()];
    }
    const GroupBits sse = scan_group(bytes.data()), avx = scan_group_avx2(bytes.data());
    ASSERT_EQ(sse.ends, avx.ends) << bytes;
    ASSERT_EQ(sse.hints, avx.hints) << bytes;
  }
#else
  GTEST_SKIP() << "no AVX2 form on this target";
#endif
}

// The ASCII test reads in blocks of sixteen and eight with an overlapping last block: a high byte must be
// seen at every position of every length.
TEST(LineScan, AsciiAtEveryPosition) {
  for (std::size_t length = 0; length <= 40; ++length) {
    const std::string plain(length, 'q');
    ASSERT_TRUE(is_ascii(plain)) << length;
    for (std::size_t at = 0; at < length; ++at) {
      for (const char high : {'\x80', '\xFF'}) {
        std::string text = plain;
        text[at] = high;
        ASSERT_FALSE(is_ascii(text)) << length << " " << at;
      }
    }
  }
}

TEST(LineScan, LineEnds) {
  const std::string text = std::string(37, 'x') + "\r" + std::string(20, 'y') + "\n";
  EXPECT_EQ(find_line_end(text.data(), text.size()), 37u);
  EXPECT_EQ(find_line_end(text.data() + 38, text.size() - 38), 20u);
  EXPECT_EQ(find_line_end(text.data(), 37), 37u);
  EXPECT_EQ(find_line_end(text.data(), 0), 0u);
}

#if !defined(_WIN32)
// The drain on a real pipe. A writer faster than the drain fills blocks, which are then read several at once:
// every byte still reaches the parser and the tail, the end of the stream ends the drain wherever it falls,
// and a line is parsed as soon as it has arrived, without waiting for more bytes.
TEST(OutputDrain, AFastWriterLosesNothingAndASlowOneWaitsForNothing) {
  std::string stream = "console=series-s\n";
  for (int i = 1; stream.size() < 200000; ++i)
    stream += "[stream] pool " + std::to_string(i) + ", vram_mb=" + std::to_string(i) + "\n";
  // Cut at whole blocks, so that the end comes while several are being read at once, and elsewhere.
  for (const std::size_t size : {std::size_t{12 * 4096}, std::size_t{20 * 4096 + 7}, stream.size()}) {
    const std::string bytes = stream.substr(0, size);
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    platform::widen_pipe(fds[0]);
    std::thread writer([&, fd = fds[1]] {
      for (std::size_t at = 0; at < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
        if (n <= 0) break;
        at += static_cast<std::size_t>(n);
      }
      ::close(fd);
    });
    auto shared = std::make_shared<SharedSessionState>();
    const std::string tail = drain_game_output(fds[0], shared, std::chrono::steady_clock::now());
    writer.join();
    EXPECT_EQ(tail, bytes.substr(bytes.size() - output_tail_limit)) << size;
    // The last whole line's value is the largest.
    const std::size_t last = bytes.rfind("vram_mb=", bytes.rfind('\n'));
    const auto expected = static_cast<std::uint32_t>(std::stoul(bytes.substr(last + 8)));
    EXPECT_EQ(shared->state.peak_vram_mb, expected) << size;
    EXPECT_EQ(shared->state.console, "series-s") << size;
  }
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  auto shared = std::make_shared<SharedSessionState>();
  std::thread drain(
      [&, fd = fds[0]] { (void)drain_game_output(fd, shared, std::chrono::steady_clock::now()); });
  // One whole block that ends with a frame-rate line, and then nothing: a read of more would wait.
  const std::string block = std::string(4087, 'x') + "\nfps: 60\n";
  ASSERT_EQ(block.size(), 4096u);
  ASSERT_EQ(::write(fds[1], block.data(), block.size()), 4096);
  bool seen = false;
  for (int i = 0; i < 500 && !seen; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (auto lock = shared->mutex.lock()) seen = shared->state.fps_sampler.bin_count > 0;
  }
  ::close(fds[1]);
  drain.join();
  EXPECT_TRUE(seen) << "the frame-rate line waited for more output";
}
#endif

TEST(OutputLines, LineEndsLongLinesAndTheTail) {
  std::vector<std::string> lines;
  OutputLines cut([&](std::string_view l) { lines.emplace_back(l); });
  cut.feed("a\r\n\r\nb");
  EXPECT_EQ(cut.finish(), "a\r\n\r\nb");
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "b"}));

  lines.clear();
  OutputLines big([&](std::string_view l) { lines.emplace_back(l); });
  big.feed(std::string(5000, 'x') + "\nnext\n" + std::string(4096, 'y') + "\n");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "next");
  EXPECT_EQ(lines[1].size(), 4096u);

  OutputLines tail([](std::string_view) {});
  std::string all;
  for (int i = 0; i < 40000; ++i) all.push_back(static_cast<char>('a' + i % 26));
  for (std::size_t off = 0; off < all.size(); off += 4096) tail.feed(std::string_view(all).substr(off, 4096));
  EXPECT_EQ(tail.finish(), all.substr(all.size() - 16384));
}

// The drain marks lines in its scan of the read buffer; the marks must be the words each line holds, however
// the stream is cut into reads (a word may straddle two reads, a line the ring's end), and unmarked lines
// must never come through. The stream goes round the ring a few times, so that every kind of line meets
// its end at some cut.
TEST(OutputLines, MarkedLinesAreTheLinesHoldingAWordAtEveryReadCut) {
  const auto words_in = [](std::string line) {
    for (char& c : line) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::pair<std::string_view, std::uint8_t> words[] = {
        {"=", mark_value}, {"fps", mark_fps},         {"shader", mark_shader}, {"frame times:", mark_frame},
        {"gpu", mark_gpu}, {"adapter", mark_adapter}, {"device", mark_device}};
    std::uint8_t marks = 0;
    for (const auto& [word, mark] : words)
      if (line.find(word) != std::string::npos) marks |= mark;
    return marks;
  };
  const std::vector<std::string> lines = {"[render] queue depth 2, 1873 draw calls",
                                          "FPS: 59.9",
                                          "x",
                                          "scene=city",
                                          "fp",
                                          "s",
                                          "selected ADAPTER: rx 7900",
                                          "evictions 12",
                                          "Frame Times: median 16.7 ms",
                                          "using device",
                                          "shader cache invalid",
                                          "gpu",
                                          "frame times",
                                          "=",
                                          "ps fps",
                                          "sha der",
                                          "adapte",
                                          "evice"};
  std::string stream;
  std::vector<std::pair<std::string, std::uint8_t>> expected;
  for (int round = 0; round < 200; ++round) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
      // A line of its own length each round moves every line against the ring's end.
      const std::string line = std::string(static_cast<std::size_t>(round % 7), '.') + lines[i];
      stream += line + (i % 3 == 0 ? "\r\n" : "\n");
      if (words_in(line) != 0) expected.emplace_back(line, words_in(line));
    }
  }
  stream += "trailing fps";
  expected.emplace_back("trailing fps", mark_fps);
  ASSERT_GT(stream.size(), 2 * OutputLines::held_limit);
  std::vector<std::size_t> cuts;
  for (std::size_t cut = 1; cut <= 23; ++cut) cuts.push_back(cut);
  for (const std::size_t cut : {997u, 3000u, 4096u, 5000u}) cuts.push_back(cut);
  for (const std::size_t cut : cuts) {
    SCOPED_TRACE(cut);
    std::vector<std::pair<std::string, std::uint8_t>> got;
    OutputLines marked([&](std::string_view l, std::uint8_t marks) { got.emplace_back(l, marks); },
                       OutputLines::MarkedOnly{});
    for (std::size_t at = 0; at < stream.size(); at += cut)
      marked.feed(std::string_view(stream).substr(at, cut));
    EXPECT_EQ(marked.finish(), stream.substr(stream.size() - output_tail_limit));
    EXPECT_EQ(got, expected);
  }
  for (const auto& line : lines) EXPECT_EQ(line_marks(line), words_in(line)) << line;
}

// Frame rates in the plain form are read without the general parser; they must be the very same doubles.
TEST(FpsLines, PlainNumbersAreReadAsTheGeneralParserReadsThem) {
  std::vector<std::string> numbers = {"59.9",    "0.1",
                                      "1999.99", "5.",
                                      ".5",      "000000000000060",
                                      "2000",    "2000.0000000001",
                                      "0",       "143.999999999999",
                                      "1e2",     "60.0000000000000001"};
  std::uint64_t x = 12345;
  for (int i = 0; i < 2000; ++i) {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    const unsigned whole = static_cast<unsigned>(x >> 33) % 2001;
    const unsigned places = static_cast<unsigned>(x >> 20) % 13;
    std::string fraction = std::to_string(x % 10000000000000ull);
    fraction.resize(places, '7');
    numbers.push_back(std::to_string(whole) + "." + fraction);
  }
  // The log parser reads a short number as one word; it must give what the byte loop gives, for every
  // form, the refused ones too, and wherever the token ends.
  const auto from_log = [](const std::string& line) -> std::optional<double> {
    SessionState state;
    parse_game_log_line(state, line, 1.0);
    if (state.fps_sampler.bin_count == 0) return std::nullopt;
    return state.fps_sampler.bin_mean;
  };
  for (const auto& number : numbers) {
    SCOPED_TRACE(number);
    double reference = 0;
    std::from_chars(number.data(), number.data() + number.size(), reference);
    const auto got = parse_fps_line("fps: " + number);
    if (reference > 2000) {
      EXPECT_FALSE(got);
    } else {
      ASSERT_TRUE(got);
      EXPECT_EQ(std::bit_cast<std::uint64_t>(*got), std::bit_cast<std::uint64_t>(reference));
    }
    EXPECT_EQ(from_log("fps: " + number), got);
  }
  for (const std::string number : {"1.2.3", "-5", "+5", "5x", "", ".", "..5", "12345678", "1234.678",
                                   "123456789", "1,5", "6 0", "0x10", "1e3", "inf", "5.\x80"})
    for (const std::string end : {"", " ms", ",", ";x", "]", "\t"}) {
      const std::string line = "fps=" + number + end;
      EXPECT_EQ(from_log(line), parse_fps_line(line)) << line;
    }
}

// The parser finds each key by looking right before every '='; it must take the same token as the plain
// walk over the tokens (`log_value`): the first token that begins with the key.
TEST(LogLines, KeysAreTheTokensLogValueFinds) {
  const std::vector<std::string> lines = {
      "scene=city", "xscene=indoor", "[scene=city]", "a=scene=city", "scene=city scene=indoor",
      "Scene=Driving,upscale=FSR;framegen=on]rt=off", "rt=on\tscene=mixed", "console_mode=series-s",
      "console_mode=series-s console=default", "console=bad console=series-x", "upscale= dlss",
      "vram_mb=+8192 vram_mb=9000", "resolution=2560x1440 scene=outdoor", "longlonglongname=1 rt=on",
      "=scene=city", "scene==city",
      // Names, values and tokens across the sixteen-byte blocks.
      std::string(14, 'a') + " scene=city", std::string(20, 'x') + "=1 scene=city",
      "x" + std::string(40, '=') + " rt=on", "scene=" + std::string(20, 'c') + "ity upscale=fsr",
      std::string(31, ' ') + "framegen=on", std::string(5000, 'x') + " scene=city"};
  for (const auto& line : lines) {
    SCOPED_TRACE(line);
    std::string l = line;
    for (char& c : l) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    SessionState s;
    parse_game_log_line(s, line, 1);
    const auto accepted = [&](std::string_view key, std::initializer_list<std::string_view> values) {
      const auto v = log_value(l, key);
      std::optional<std::string> out;
      for (auto a : values)
        if (v && *v == a) out = std::string(a);
      return out;
    };
    EXPECT_EQ(s.scene, accepted("scene=", {"city", "mixed", "indoor", "driving", "mission", "outdoor"}));
    EXPECT_EQ(s.upscale, accepted("upscale=", {"fsr", "off", "dlss", "xess"}));
    EXPECT_EQ(s.frame_gen, accepted("framegen=", {"on", "off"}));
    auto console = log_value(l, "console=") ? accepted("console=", {"default", "series-s", "series-x"})
                                            : accepted("console_mode=", {"default", "series-s", "series-x"});
    EXPECT_EQ(s.console, console);
    const auto rt = log_value(l, "rt=");
    EXPECT_EQ(s.ray_tracing,
              rt && (*rt == "on" || *rt == "off") ? std::optional<bool>(*rt == "on") : std::nullopt);
    const auto vram = log_value(l, "vram_mb=");
    EXPECT_EQ(s.peak_vram_mb.has_value(), vram.has_value());
    const auto res = log_value(l, "resolution=");
    EXPECT_EQ(s.resolution, res ? classify_resolution(*res) : std::nullopt);
  }
}

TEST(LogLines, SettingsAndTheirChanges) {
  SessionState s;
  parse_game_log_line(s, "[engine] console=series-x fps=60", 1);
  EXPECT_EQ(s.console, "series-x");
  EXPECT_EQ(s.game_started_at, 1);
  parse_game_log_line(s, "CONSOLE=Series-S", 2);
  EXPECT_EQ(s.console, "series-s");
  EXPECT_TRUE(s.mixed_settings);

  SessionState v;
  parse_game_log_line(v, "[console=default]", 1);
  EXPECT_FALSE(v.console);
  for (const char* line :
       {"vram_mb=+8192", "vram_mb=9000", "vram_mb=8000", "vram_mb=-1", "vram_mb=2000000", "vram_mb="})
    parse_game_log_line(v, line, 1);
  EXPECT_EQ(v.peak_vram_mb, 9000u);
  parse_game_log_line(v, "scene=city", 1);
  parse_game_log_line(v, "scene=city", 1);
  EXPECT_FALSE(v.mixed_settings);
  parse_game_log_line(v, "Shader warmup started", 1);
  EXPECT_EQ(v.shader_status, "compiling");
  parse_game_log_line(v, "compiling shaders; shader compilation complete", 1);
  EXPECT_EQ(v.shader_status, "ready");
  parse_game_log_line(v, "rt=on upscale=XeSS framegen=maybe", 1);
  EXPECT_EQ(v.ray_tracing, true);
  EXPECT_EQ(v.upscale, "xess");
  EXPECT_FALSE(v.frame_gen);

  const std::vector<std::pair<std::string, std::optional<std::string>>> resolutions = {
      {"1920x1080", "1080p"}, {"1080p", "1080p"},     {"1920x1080p", "1080p"},
      {"2560x1600", "1600p"}, {"1280x1024", "other"}, {"4k", std::nullopt}};
  for (const auto& [value, cls] : resolutions) EXPECT_EQ(classify_resolution(value), cls) << value;

  SessionState off;
  off.recording_off = true;
  parse_game_log_line(off, "shader cache invalid fps: 60 scene=city", 1);
  EXPECT_EQ(off.shader_status, "invalid");
  EXPECT_FALSE(off.scene);
  EXPECT_FALSE(off.game_started_at);
}

TEST(Diagnostics, TheTableInItsOrder) {
  struct Case {
    std::int32_t code;
    std::string err, out;
    std::optional<std::string> category, issue, summary;
  };
  const auto u = [](std::uint32_t c) { return static_cast<std::int32_t>(c); };
  const std::vector<Case> cases = {
      {u(0x887A0005), "thread 'main' panicked at x", "", "graphics-device-lost", "graphics-device-lost", {}},
      {1, "[ERROR] malformed image: invalid header", "", "image-format", "image-format", {}},
      {1, "Error: reading textures.bin failed", "", "file-read", "file-read", {}},
      {1, "warning: reading textures.bin", "", std::nullopt, {}, {}},
      {u(0xC0000005),
       "fatal error: image format is invalid",
       "",
       "access-violation",
       {},
       "image format is invalid"},
      {1, "fatal error: image format is invalid", "", "other", {}, "image format is invalid"},
      {u(0xC0000409),
       "",
       "memory allocation of 1048576 bytes failed",
       "memory-allocation",
       "memory-allocation",
       {}},
      {101, "", "thread 'main' panicked at src/main.rs", "panic", {}, {}},
      {1, "error: no replacement shaders: x", "[fatal] reading y", "shader-files", "shader-files", {}},
      {1, "", "error: the replacement shaders' folder y", "shader-files", "shader-files", {}},
      {u(0xC000001D), "", "", "illegal-instruction", {}, {}},
      {u(0xC0000094), "", "", "divide-by-zero", {}, {}},
      {1, "", "", std::nullopt, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err + "|" + c.out);
    const auto d = classify_launch_failure(c.code, c.err, c.out);
    ASSERT_EQ(d.has_value(), c.category.has_value());
    if (!d) continue;
    EXPECT_EQ(d->code, *c.category);
    EXPECT_EQ(d->issue, c.issue);
    EXPECT_EQ(d->summary, c.summary);
  }
  EXPECT_EQ(serialize_launch_diagnostic(classify_launch_failure(101, "", "panicked at")),
            R"({"issue":null,"summary":null})");
  EXPECT_EQ(serialize_launch_diagnostic(std::nullopt), "null");
}

TEST(Outcome, RulesInOrder) {
  SessionState none;
  SessionState game_exit;
  game_exit.game_exit_code = 3;
  SessionState ambiguous;
  ambiguous.ambiguous_game = true;
  SessionState seen;
  seen.game_process_seen = true;
  SessionState other;
  other.other_process_seen = true;
  using O = SessionOutcome;
  EXPECT_EQ(outcome_of(SessionRole::game, game_exit, 1, true), (O{1, "entry", "stopped"}));
  EXPECT_EQ(outcome_of(SessionRole::game, std::nullopt, 2, false), (O{2, "entry", "not-started"}));
  EXPECT_EQ(outcome_of(SessionRole::game, std::nullopt, 0, false), (O{std::nullopt, "unknown", "unknown"}));
  EXPECT_EQ(outcome_of(SessionRole::game, ambiguous, 0, false), (O{std::nullopt, "unknown", "unknown"}));
  EXPECT_EQ(outcome_of(SessionRole::unknown, game_exit, 0, false), (O{3, "game", "failed"}));
  EXPECT_EQ(outcome_of(SessionRole::unknown, seen, 0, false), (O{std::nullopt, "unknown", "unknown"}));
  EXPECT_EQ(outcome_of(SessionRole::unknown, none, 4, false), (O{4, "entry", "not-started"}));
  EXPECT_EQ(outcome_of(SessionRole::entry, none, 4, false), (O{4, "entry", "failed"}));
  EXPECT_EQ(outcome_of(SessionRole::entry, none, 0, false), (O{0, "entry", "completed"}));
  EXPECT_EQ(outcome_of(SessionRole::unknown, none, 0, false), (O{std::nullopt, "unknown", "unknown"}));
  EXPECT_EQ(outcome_of(SessionRole::game, other, 0, false), (O{std::nullopt, "unknown", "unknown"}));
  EXPECT_EQ(outcome_of(SessionRole::game, none, 0, false), (O{0, "entry", "completed"}));
}

TEST(AttemptContext, ConsoleRoleAndHash) {
  EXPECT_EQ(session_console_mode({"--console", "series-x"}), "series-x");
  EXPECT_EQ(session_console_mode({"--console"}), "unknown");
  EXPECT_EQ(session_console_mode({"--console", "Series-X", "--series-s"}), "series-s");
  EXPECT_EQ(session_console_mode({"--console=default"}), "default");
  EXPECT_EQ(session_role(std::nullopt, "/g/Orvik.exe", {"--execute"}), SessionRole::game);
  EXPECT_EQ(session_role(std::nullopt, "/g/Orvik.exe", {"--windowed"}), SessionRole::unknown);
  EXPECT_EQ(session_role(std::string("entry"), "/g/x", {}), SessionRole::entry);
  EXPECT_EQ(session_role(std::string("child"), "/g/Orvik.exe", {"run"}), SessionRole::unknown);
  EXPECT_EQ(session_role(std::nullopt, "/g/vesper.exe", {"play"}), SessionRole::unknown);
  EXPECT_EQ(settings_hash({"--profile", "D:\\Saves", "-w", "\xff"}, {}),
            sha256_hex_bytes(R"([["--profile","-w"],[]])"));
  EXPECT_EQ(settings_hash({"--console", "series-x"}, {{"ORVIK_RESOLUTION", "1080p"}}),
            sha256_hex_bytes(R"([["--console","series-x"],[["ORVIK_RESOLUTION","1080p"]]])"));
}

#ifndef _WIN32  // POSIX wait statuses
TEST(ExitCodes, SignalsMapToTheCrashCodes) {
  EXPECT_EQ(platform::exit_code_of_status(3 << 8), 3);
  EXPECT_EQ(static_cast<std::uint32_t>(platform::exit_code_of_status(SIGSEGV)), 0xC0000005u);
  EXPECT_EQ(static_cast<std::uint32_t>(platform::exit_code_of_status(SIGBUS)), 0xC0000005u);
  EXPECT_EQ(static_cast<std::uint32_t>(platform::exit_code_of_status(SIGILL)), 0xC000001Du);
  EXPECT_EQ(static_cast<std::uint32_t>(platform::exit_code_of_status(SIGFPE)), 0xC0000094u);
  EXPECT_EQ(static_cast<std::uint32_t>(platform::exit_code_of_status(SIGABRT)), 0xC0000409u);
  EXPECT_EQ(platform::exit_code_of_status(SIGKILL), 1);
  EXPECT_EQ(platform::exit_code_of_status(SIGTERM), 1);
  EXPECT_EQ(platform::exit_code_of_status(SIGUSR1), 128 + SIGUSR1);
}
#endif

// The game is told the data folder the saves store backs up: the one the disk has, in its own letter case.
TEST(GameEnvironment, TheDataFolderIsTheOneOnDisk) {
  testing::Scratch scratch;
  GameSpawn spawn;
  spawn.working_directory = scratch.root();
  spawn.data_dir = true;
  auto data_dir = [&] {
    for (const auto& entry : game_environment(spawn))
      if (entry.starts_with("ORVIK_DATA_DIR=")) return entry.substr(15);
    return std::string();
  };
  EXPECT_EQ(data_dir(), (scratch.root() / "data").string());
  std::filesystem::create_directories(scratch.root() / "Data/7952987A");
  EXPECT_EQ(data_dir(), (scratch.root() / "Data").string());
}

}  // namespace
}  // namespace quillmere::managed
