#pragma once

// How the packing code tells its caller of a bad input while it goes on to
// find more: the file, and what is wrong with it (a text of
// pack/pack_messages.h). vorna-pack prints each as a line on standard
// error; the web page keeps them to show.

#include <functional>
#include <string>

using Report = std::function<void(const std::string& file, const std::string& what)>;
