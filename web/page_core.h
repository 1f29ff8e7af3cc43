#pragma once

// The web page's core: the archive opened in the page, its pics and the
// lines vorna-unpack says of them, the PNGs dropped on it, and the archive
// saved from them. The page (web/vorna.js) calls these functions through the
// WebAssembly module's exports and reads what they return straight from the
// module's memory. Every rule (messages, decoding, PNG import, layouts) is
// the libraries' own: this keeps the page's state and hands bytes across.
//
// Calls are one at a time, from the page's one thread. Text is UTF-8,
// NUL-terminated, and stays valid until the next call that changes it.

#include <cstddef>
#include <cstdint>

extern "C" {

// What the page reads of each slot: pageSlots() holds pageSlotFields int32
// values a slot, for ids 0 (unused) to pageCount().
enum PageSlotField : std::int32_t {
  slotFlags,      // PageSlotFlag bits
  slotFirstLine,  // the pic's lines: its messages from here...
  slotDoneLine,   // ...to here, then its last line ("Pics done")
  slotEndLine,    // one past its last line
  slotRuns,       // run headers its block holds, read whole
  pageSlotFields
};
enum PageSlotFlag : std::int32_t {
  slotListed = 1,       // the table lists a pic in this slot
  slotHasMessages = 2,  // something besides the done line is said of it
  slotReplaced = 4,     // a PNG was dropped for it
  slotRefused = 8,      // ...and it is refused at the present alpha cutoff
};

// Opens the archive at `path` (in the module's in-memory file system) in
// place of the one open before, and runs vorna-unpack's passes over it,
// keeping every line. The exit status vorna-unpack would give (0 or 2), or
// -1 when the file cannot be read at all.
int pageOpen(const char* path);
// Releases the open archive and everything kept of it.
void pageClose();

// Slots: the table's count field, or the highest id a PNG was dropped for.
int pageCount();
const std::int32_t* pageSlots();
// Every line said, back to back, each ending in "\n": what vorna-unpack
// prints for the archive. The first pageHeadLines() are the index pass's.
const char* pageLines();
int pageLineCount();
int pageHeadLines();

// Pic `id`'s block as read: offset, data size, the five header bytes. False
// for a slot without a pic.
bool pageBlock(int id, std::int32_t* offset, std::int32_t* size, std::uint8_t* header);

// Draws `count` slots into an RGBA atlas `columns` pics wide (32 x 32 each,
// row by row): what the page shows of each, its replacement if one is
// taken, else what vorna-unpack draws. Opaque pixels have alpha 255, every
// other pixel is 0, 0, 0, 0. Ids that are not slots draw nothing.
void pageDraw(const std::int32_t* ids, int count, int columns, std::uint8_t* rgba);
// The core's own pixels of what pageDraw shows for `id`: 1,024 values,
// 0xRRGGBB or -1 for transparent.
void pagePixels(int id, std::int32_t* pixels);

// The PNG vorna-unpack writes for what pic `id` shows now, into the result.
// False when gd fails.
bool pagePng(int id);

// Sorts dropped file names as vorna-pack sorts a directory's: `names` holds
// `count` names, each ending in NUL; `ids` gets each one's pic id, or 0. The
// lines said are in the notes. False when a name is refused (then no file of
// the set should be taken).
bool pageSortNames(const char* names, int count, std::int32_t* ids);
// Whether vorna-pack takes `name` for a PNG's (a pic's or not), as opposed
// to a name it passes over in silence.
bool pageNamedPng(const char* name);
// Whether the bytes start as every PNG does.
bool pageStartsAsPng(const std::uint8_t* data, std::size_t size);
// Takes the PNG `name` (`size` bytes) for pic `id` (1..65535), in place of
// any taken before, as a file put in vorna-pack's directory: what became of
// it (web/page_session.h's Edit): 0 refused at the present alpha cutoff,
// kept, marked, with vorna-pack's line in the notes (the pic shows its
// block, and saving fails, as vorna-pack would, until it is undone or the
// cutoff admits it); 1 taken for the pic; 2 unchanged, drawing what the
// pic's block draws, so that it replaces nothing (as vorna-pack keeps that
// block) and any replacement of the pic is undone.
int pageReplace(int id, const char* name, const std::uint8_t* data, std::size_t size);
// Puts pic `id` back to the opened archive's block.
void pageUndo(int id);
// The file name of pic `id`'s replacement, or "".
const char* pageReplacementName(int id);
// The alpha cutoff as its field has it, taken as vorna-pack's --alpha-cutoff
// takes it ("" for none): every replacement is taken again; the notes hold
// the refusals. The number of replacements refused, or -1 for a text that
// vorna-pack would refuse: the notes say so, the replacements are taken as
// without a cutoff, and saving fails until the cutoff is mended.
int pageSetAlphaCutoff(const char* text);
// vorna-pack's --opaque-grey, as its box has it: every replacement is taken
// again; the number refused, their lines in the notes.
int pageSetOpaqueGrey(bool meant);
// The replacement's refusal line, or "".
const char* pageRefusal(int id);

// Writes the archive vorna-pack would write over the opened one with the
// replacements taken as its PNGs (--compact when `compact`), checked as it
// checks it, into the result: true then, with its summary line in the notes.
// False, with vorna-pack's error lines in the notes, when nothing is written.
bool pageSave(bool compact);
// pageSave in two calls, for the page to make in two tasks: the plan, then
// the archive written and checked. Plan is false, with the notes saying
// why, when nothing can be written; write is pageSave's last part.
bool pageSavePlan();
bool pageSaveWrite(bool compact);

// Every listed pic of the opened archive (`ids` null), or those of `ids`
// (`count` of them), as the files vorna-unpack writes in an empty directory,
// in one zip: N.png, stored, with vorna-unpack's bytes, and the text file
// vorna-unpack.txt holding the lines it prints (for a selection, the index's
// and the selected pics') and its exit status. `time` is the entries' local
// time: year, month (1..12), day, hour, minute, second. Begin returns the
// number of PNGs to write; each step writes up to `most` more and returns
// how many are written, or -1 when one cannot be made (the notes say why);
// finish writes the text file and the zip's directory. After each call the
// result holds the zip's bytes written since the last, to be kept in order.
// Cancelling releases everything.
int pageExportBegin(const std::int32_t* ids, int count, const std::int32_t* time);
int pageExportStep(int most);
bool pageExportFinish();
void pageExportCancel();

// A zip of PNGs taken as vorna-pack takes a directory: each file by its own
// name, whatever folder of the zip it is in (pageSortNames's rules: a name
// like a pic's that cannot be one, or two files for one pic, refuse the
// whole zip). Space gives room for the zip's `size` bytes, which the page
// puts there (null when memory is lacking). Open, given the zip's file
// name, returns the number of entries the zip says it has, to be listed, or
// -1 when the zip is refused (the notes say why: damaged, too many files).
// Each list step lists up to `most` more and returns how many are listed,
// all of them at the end of the list, or -1 when the zip is refused. Pics
// then gives the number of pics' PNGs listed. Each import step reads up to
// `most` more and returns how many are read, or -1 when the zip is refused
// (damaged, or unpacking to more than its bounds: a zip bomb), and then
// nothing of it is taken. Take then takes them all as pageReplace does,
// with a summary in the notes. Close gives up a zip not taken yet.
std::uint8_t* pageZipSpace(std::size_t size);
int pageZipOpen(const char* name);
int pageZipList(int most);
int pageZipPics();
int pageZipImport(int most);
bool pageZipTake();
void pageZipClose();

// The sheet vorna-sheet join writes of pics `first` to `last` (at most
// 4,096) as vorna-unpack writes them, `columns` wide (0: the fewest that
// make a square), counted from the bottom right when `reverse`, into the
// result; its summary, and a note for each slot with no pic, in the notes.
// False when it cannot be made (too many rows: the notes say so).
bool pageSheet(int first, int last, int columns, bool reverse);

// A sheet (`size` bytes, named `name`) dropped on pic `first`, read as
// vorna-sheet cut reads one at the present alpha cutoff: its number of
// tiles, or -1 when it is refused (the notes hold vorna-sheet's line).
// pageSheetTile(k) then says what tile k does: 0 nothing (a transparent
// tile of a pic that has no PNG), 1 draws what its pic draws, 2 changes its
// pic. Take takes the tiles as vorna-pack takes the PNGs vorna-sheet cut
// writes (with --skip-empty when `skipEmpty`): the number of pics changed,
// with cut's summary in the notes. Close gives the sheet up.
int pageSheetOpen(const std::uint8_t* data, std::size_t size, const char* name, int first, bool reverse);
int pageSheetTile(int k);
int pageSheetTake(bool skipEmpty);
void pageSheetClose();

// Bytes of the core's memory in use: what was opened and not released yet.
std::size_t pageMemoryInUse();

// The last PNG or archive made, and the lines said by the last call.
const std::uint8_t* pageResult();
std::size_t pageResultSize();
void pageDropResult();
const char* pageNotes();
}
