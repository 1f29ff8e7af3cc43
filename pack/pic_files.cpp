/*
 * Sorts file names into pics' PNGs with classifyName, reporting skipped and refused names through
 * the caller's Report; the one-name form shows each name as itself.
 */
#include "pack/pic_files.h"

#include <algorithm>

#include "archive/pic_names.h"
#include "pack/pack_messages.h"

bool takePicName(const std::string& name, std::map<int, std::string>& names, const Report& report) {
  return takePicName(name, name, names, report);
}

bool takePicName(const std::string& name, const std::string& shown, std::map<int, std::string>& names,
                 const Report& report) {
  const PicName kind = classifyName(name);
  if (kind.kind == NameKind::otherPng) {
    report(shown, packText(PackText::skippedName));
  } else if (kind.kind == NameKind::notAPic) {
    report(shown, packText(PackText::notAPicName));
    return false;
  } else if (kind.kind == NameKind::pic) {
    const auto [known, fresh] = names.emplace(kind.id, shown);
    // emplace keeps the first name taken for an id. The report blames the larger name and quotes
    // the smaller: for 5.PNG and 5.png, it reports 5.png.
    if (!fresh) {
      // 5.png and 5.PNG, where case tells names apart.
      report(std::max(shown, known->second),
             packText(PackText::secondName, {std::to_string(kind.id), std::min(shown, known->second)}));
      return false;
    }
  }
  return true;
}
