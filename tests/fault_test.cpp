// Each call the programs make on their files failed in turn, the first, the
// second, ... of its kind (a library preloaded into the program makes it
// fail): whatever fails, no file is left half written, no temporary is left
// behind, nothing fails without a word, and a run that says it succeeded
// wrote exactly what a run without the failure writes.

#include <gtest/gtest.h>
#include <sys/syscall.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "testsupport/archive_writer.h"
#include "testsupport/png_reader.h"
#include "testsupport/sample_archives.h"
#include "testsupport/scratch.h"

namespace {

using testsupport::Bytes;
using testsupport::ProgramRun;
using testsupport::readFile;
using testsupport::ScratchDir;
using Files = std::map<std::string, Bytes>;

struct Fault {
  const char* call;
  int error;
};

// What a full disk, a failing disk, a file system without some call, a
// sandbox or a run out of descriptors does to each call.
const std::vector<Fault> faults = {
    {"open", ENOENT},   {"open", EACCES},      {"open", EMFILE}, {"stat", EIO},     {"read", EIO},
    {"write", ENOSPC},  {"fsync", EIO},        {"close", EIO},   {"rename", EIO},   {"renameat2", EINVAL},
    {"renameat2", EIO}, {"renameat2", ENOENT}, {"link", EPERM},  {"unlink", EBUSY}, {"fchmod", EPERM},
    {"flock", ENOLCK},  {"fdopen", ENOMEM},    {"fseek", EIO},   {"fread", EIO},    {"fclose", EIO}};

// A run of `program` in `dir` whose `nth` call of `fault.call` fails;
// `reached` names the call that failed, if the run made that many.
ProgramRun runWithFault(const std::string& program, const ScratchDir& dir, const Fault& fault, int nth,
                        testsupport::RunOptions options, std::string& reached) {
  const ScratchDir marks;
  options.environment.insert(options.environment.end(),
                             {{"LD_PRELOAD", FAULT_SHIM},
                              {"VORNA_FAULT", std::string(fault.call) + ":" + std::to_string(nth) + ":" +
                                                  std::to_string(fault.error)},
                              {"VORNA_FAULT_DIR", dir.path().string()},
                              {"VORNA_FAULT_HIT", (marks / "hit").string()}});
  // Under a sanitizer whose runtime is a library of its own, it is content
  // to come second.
  const char* asan = std::getenv("ASAN_OPTIONS");
  options.environment.emplace_back("ASAN_OPTIONS",
                                   std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0");
  ProgramRun run = testsupport::runProgram(program, dir.path(), options);
  if (std::filesystem::exists(marks / "hit")) {
    const Bytes call = readFile(marks / "hit");
    reached.assign(call.begin(), call.end());
  }
  return run;
}

void place(const ScratchDir& dir, const Files& files) {
  for (const auto& [name, bytes] : files) testsupport::writeFile(dir / name, bytes);
}

Files contents(const ScratchDir& dir) {
  Files files;
  for (const std::string& name : dir.names()) files[name] = readFile(dir / name);
  return files;
}

bool isTemporary(const std::string& name) { return name.rfind(".vorna-", 0) == 0; }

// The names of `files`, for a message.
std::string names(const Files& files) {
  std::string list;
  for (const auto& file : files) list += " " + file.first;
  return list;
}

std::string describe(const Fault& fault, int nth, const ProgramRun& run) {
  return std::string("call ") + std::to_string(nth) + " of " + fault.call + " failing with errno " +
         std::to_string(fault.error) + ": status " + std::to_string(run.exitStatus) + ", output\n" +
         run.output + run.errors;
}

// What a sweep did: how many runs, and the calls it made fail (so that a
// sweep that never reaches a kind of call is seen, not passed).
struct Swept {
  int runs = 0;
  std::set<std::string> failed;
};

// Calls `check` after every run of `program` over the files `before`, with
// each fault at each call it reaches.
template <typename Check>
Swept sweep(const std::string& program, const Files& before, Check check,
            const std::vector<Fault>& calls = faults, const testsupport::RunOptions& options = {}) {
  Swept swept;
  for (const Fault& fault : calls) {
    for (int nth = 1;; ++nth) {
      const ScratchDir dir;
      place(dir, before);
      std::string reached;  // the name of the call that failed, if one did
      const ProgramRun run = runWithFault(program, dir, fault, nth, options, reached);
      ++swept.runs;
      // The fault came too late for this run, and for every later one: a run
      // without one.
      if (reached.empty()) break;
      swept.failed.insert(reached);
      const std::string what = describe(fault, nth, run) + "(it was " + reached + ")\n";
      EXPECT_FALSE(run.timedOut) << what;
      Files found = contents(dir);
      // A temporary the program could not remove (its unlink failed) is
      // one; the next run removes it.
      if (std::any_of(found.begin(), found.end(), [](const auto& file) { return isTemporary(file.first); })) {
        EXPECT_STREQ(fault.call, "unlink") << "a temporary left, " << what;
        testsupport::runProgram(program, dir.path(), options.args);
        for (const std::string& name : dir.names()) {
          EXPECT_FALSE(isTemporary(name)) << name << " kept, " << what;
        }
        for (auto file = found.begin(); file != found.end();) {
          file = isTemporary(file->first) ? found.erase(file) : std::next(file);
        }
      }
      check(found, run, what);
      if (::testing::Test::HasFailure()) break;
      if (nth >= 300) {
        ADD_FAILURE() << "the calls of " << fault.call << " past the 300th are not swept";
        break;
      }
    }
  }
  return swept;
}

// Whether the sweep made each of `calls` fail at least once.
void expectFailed(const Swept& swept, const std::vector<std::string>& calls) {
  for (const std::string& call : calls) EXPECT_EQ(swept.failed.count(call), 1U) << call << " never failed";
}

// Six random sprites, unpacked.
Files unpackedSample() {
  std::mt19937 random(25);
  testsupport::ArchiveWriter writer;
  for (int id = 1; id <= 6; ++id) writer.addSprite(testsupport::randomSprite(random), id % 2 == 0);
  const ScratchDir dir;
  testsupport::writeFile(dir / "vorna.spr", writer.bytes());
  const ProgramRun run = testsupport::runProgram(testsupport::programUnderTest(VORNA_UNPACK), dir.path());
  EXPECT_EQ(run.exitStatus, 0) << run.output;
  return contents(dir);
}

// What `program` leaves in a directory of `before` when nothing fails.
Files cleanRun(const std::string& program, const Files& before, const std::vector<std::string>& args = {}) {
  const ScratchDir dir;
  place(dir, before);
  const ProgramRun run = testsupport::runProgram(program, dir.path(), args);
  EXPECT_EQ(run.exitStatus, 0) << run.output << run.errors;
  return contents(dir);
}

bool skipped() { return testsupport::underWine(); }

// vorna-pack, with pic 1 edited and a pic added, on its first pack (which
// keeps the old archive as vorna.spr.bak) and on a later one; the first also
// as on NFS or in a sandbox, with no rename that swaps or never replaces,
// and no links (a copy for the backup, a plain rename after a look).
TEST(Faults, PackKeepsOneWholeArchiveAndSaysWhyNot) {
  if (skipped()) GTEST_SKIP() << "the library is preloaded into Linux programs only";
  const std::string program = testsupport::programUnderTest(VORNA_PACK);
  Files before = unpackedSample();
  before["1.png"] = before.at("2.png");
  before["7.png"] = before.at("3.png");
  for (const bool laterPack : {false, true}) {
    if (laterPack) before["vorna.spr.bak"] = Bytes{'o', 'l', 'd'};
    const Files after = cleanRun(program, before);
    const Bytes& old = before.at("vorna.spr");
    const Bytes& packed = after.at("vorna.spr");
    ASSERT_NE(old, packed);
    for (const bool plain : laterPack ? std::vector{false} : std::vector{false, true}) {
      testsupport::RunOptions options;
      if (plain) {
        options.refused = testsupport::noLinks();
        options.refused.push_back({SYS_renameat2, EINVAL});
      }
      const Swept swept = sweep(
          program, before,
          [&](const Files& found, const ProgramRun& run, const std::string& what) {
            for (const auto& [name, bytes] : found) {
              if (name == "vorna.spr") {
                EXPECT_TRUE(bytes == old || bytes == packed) << "a torn archive, " << what;
                EXPECT_TRUE(bytes == packed || run.exitStatus == 1) << "not written without a word, " << what;
              } else if (name == "vorna.spr.bak") {
                EXPECT_TRUE(laterPack ? bytes == before.at(name) : bytes == old) << "a torn backup, " << what;
              } else {
                EXPECT_TRUE(before.count(name) != 0 && before.at(name) == bytes)
                    << name << " left or changed, " << what;
              }
            }
            EXPECT_TRUE(run.exitStatus == 0 || run.exitStatus == 1) << what;
            EXPECT_EQ(found.count("vorna.spr"), 1U) << what;
            if (run.exitStatus == 0) {
              EXPECT_TRUE(found == after) << names(found) << " found, " << what;
            } else {
              EXPECT_EQ(run.errors.rfind("vorna-pack: ", 0), 0U) << what;
            }
          },
          faults, options);
      expectFailed(swept, {"open", "stat", "read", "write", "fsync", "close", "renameat2", "fchmod", "flock",
                           "fdopen", "fseek", "fread", "fclose", plain ? "rename" : "unlink"});
      if (!laterPack) expectFailed(swept, {"link"});
    }
  }
}

// Another program appends to vorna.spr at each call in turn of a pack: its
// write is never lost. The pack either refuses, the archive as the other
// program left it, or packs what it found, or the write comes after the pack.
TEST(Faults, PackNeverLosesAnotherProgramsWrite) {
  if (skipped()) GTEST_SKIP() << "the library is preloaded into Linux programs only";
  const std::string program = testsupport::programUnderTest(VORNA_PACK);
  Files before = unpackedSample();
  before["1.png"] = before.at("2.png");
  const Bytes old = before.at("vorna.spr");
  Bytes poked = old;
  poked.push_back('X');
  Files pokedBefore = before;
  pokedBefore["vorna.spr"] = poked;
  const Bytes packed = cleanRun(program, before).at("vorna.spr");
  Bytes packedThenPoked = packed;
  packedThenPoked.push_back('X');
  const Bytes packedPoked = cleanRun(program, pokedBefore).at("vorna.spr");
  // With hard links and, as on vfat or SMB, without (a backup is then a copy).
  for (const bool links : {true, false}) {
    testsupport::RunOptions options;
    options.environment = {{"VORNA_FAULT_POKE", "vorna.spr"}};
    if (!links) options.refused = testsupport::noLinks();
    const Swept swept = sweep(
        program, before,
        [&](const Files& found, const ProgramRun& run, const std::string& what) {
          const Bytes& archive = found.at("vorna.spr");
          if (run.exitStatus == 0) {
            EXPECT_TRUE(archive == packedPoked || archive == packedThenPoked) << "the write lost, " << what;
            EXPECT_EQ(found.at("vorna.spr.bak"), archive == packedPoked ? poked : old) << what;
          } else {
            EXPECT_EQ(archive, poked) << what;
            // Nor is a backup left, of what is no longer there (a copy of the
            // archive before the write): a later pack would keep none.
            EXPECT_EQ(found.count("vorna.spr.bak"), 0U) << what;
            EXPECT_EQ(run.errors.rfind("vorna-pack: vorna.spr: ", 0), 0U) << what;
          }
          for (const auto& file : found) {
            EXPECT_TRUE(before.count(file.first) != 0 || file.first == "vorna.spr.bak")
                << file.first << ", " << what;
          }
        },
        {{"any", 0}}, options);
    EXPECT_GT(swept.runs, 10);
  }
}

// vorna-unpack into an empty directory and over images it wrote before of
// other pics, and over them where renames neither swap nor refuse to
// replace (NFS, a sandbox): every image is the old one or the new one, and
// each that is not the new one is named in a line. The one pic a read error
// cuts short is written as far as it goes, a whole image still.
TEST(Faults, UnpackWritesWholeImagesOrSaysWhichNot) {
  if (skipped()) GTEST_SKIP() << "the library is preloaded into Linux programs only";
  const std::string program = testsupport::programUnderTest(VORNA_UNPACK);
  const Files unpacked = unpackedSample();
  Files fresh{{"vorna.spr", unpacked.at("vorna.spr")}};
  Files over = unpacked;
  for (int id = 1; id <= 6; ++id) {
    over[std::to_string(id) + ".png"] = unpacked.at(std::to_string(id % 6 + 1) + ".png");
  }
  for (const auto& [files, plain] : {std::pair{fresh, false}, {over, false}, {over, true}}) {
    const Files& before = files;
    testsupport::RunOptions options;
    if (plain) options.refused = {{SYS_renameat2, EINVAL}};
    const auto check = [&](const Files& found, const ProgramRun& run, const std::string& what) {
      const bool unreadable = run.output.find("Unable to read vorna.spr!") != std::string::npos;
      int cutShort = 0;
      for (int id = 1; id <= 6; ++id) {
        const std::string name = std::to_string(id) + ".png";
        const bool isNew = found.count(name) != 0 && found.at(name) == unpacked.at(name);
        const bool isOld = before.count(name) != 0
                               ? found.count(name) != 0 && found.at(name) == before.at(name)
                               : found.count(name) == 0;
        if (!isNew && !isOld && unreadable && found.count(name) != 0 &&
            testsupport::readPngBytes(found.at(name).data(), found.at(name).size())) {
          ++cutShort;
          continue;
        }
        EXPECT_TRUE(isNew || isOld) << "a torn " << name << ", " << what;
        const bool said = run.output.find("Unable to write " + name + "!") != std::string::npos ||
                          run.output.find("vorna.spr") != std::string::npos;
        EXPECT_TRUE(isNew || said) << name << " not written without a word, " << what;
      }
      EXPECT_LE(cutShort, 1) << what;
      for (const auto& file : found) {
        EXPECT_TRUE(unpacked.count(file.first) != 0) << file.first << " left, " << what;
      }
      EXPECT_EQ(found.at("vorna.spr"), unpacked.at("vorna.spr")) << what;
      // 1: the archive could not be opened; 2: a pic was not written.
      EXPECT_TRUE(run.exitStatus >= 0 && run.exitStatus <= 2) << what;
      if (run.exitStatus == 0) {
        EXPECT_TRUE(found == unpacked) << names(found) << " found, " << what;
      }
    };
    const Swept swept = sweep(program, before, check, faults, options);
    // (A free name is taken by a rename that never replaces, where there is one.)
    const bool renamedOver = plain || before.count("1.png") != 0;
    expectFailed(swept, {"open", "read", "write", "close", "fchmod", renamedOver ? "rename" : "renameat2"});
  }
}

// vorna-sheet cutting a sheet over older images, and joining pics over an
// older sheet: each file is as it was or as a run without the failure
// leaves it, none is gone, and a run that fails says why.
TEST(Faults, SheetKeepsEachFileWholeAndSaysWhyNot) {
  if (skipped()) GTEST_SKIP() << "the library is preloaded into Linux programs only";
  const std::string program = testsupport::programUnderTest(VORNA_SHEET);
  const Files images = unpackedSample();
  // The pics backwards, so that every one the cut writes is another.
  const Bytes reversed =
      cleanRun(program, images, {"join", "1-6", "--reverse", "-o", "old.png"}).at("old.png");
  Files cut = images;
  cut["sheet.png"] = reversed;
  Files join = images;
  join["1-6.png"] = reversed;
  for (const auto& [files, args] : {std::pair{cut, std::vector<std::string>{"cut", "sheet.png", "1"}},
                                    std::pair{join, std::vector<std::string>{"join", "1-6"}}}) {
    const Files& before = files;
    const Files after = cleanRun(program, before, args);
    testsupport::RunOptions options;
    options.args = args;
    const auto check = [&](const Files& found, const ProgramRun& run, const std::string& what) {
      for (const auto& file : before) {
        EXPECT_EQ(found.count(file.first), 1U) << file.first << " gone, " << what;
      }
      for (const auto& [name, bytes] : found) {
        EXPECT_TRUE((before.count(name) != 0 && before.at(name) == bytes) ||
                    (after.count(name) != 0 && after.at(name) == bytes))
            << "a torn " << name << ", " << what;
      }
      if (run.exitStatus == 0) {
        EXPECT_TRUE(found == after) << names(found) << " found, " << what;
      } else {
        EXPECT_EQ(run.errors.rfind("vorna-sheet: ", 0), 0U) << what;
      }
    };
    expectFailed(sweep(program, before, check, faults, options),
                 {"open", "stat", "read", "write", "close", "rename", "fchmod"});
  }
}

}  // namespace
