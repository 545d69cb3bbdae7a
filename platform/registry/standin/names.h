// Names in the registry stand-in: how they compare and order (without regard to case, as the
// registry does), and how a key or value name becomes a file name that is safe for any character.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vdm::platform::registry_store {

// A UTF-16 unit folded to the form names compare in (standin/fold_table.cpp).
char16_t FoldUnit(char16_t unit);

std::u16string FoldName(std::u16string_view name);
// Orders names as the registry enumerates them: folded units first, then length.
int CompareNames(std::u16string_view left, std::u16string_view right);

// Folder of a subkey and file of a value. Short names are percent-encoded as written ('%', '/',
// '=', '~', '#', control characters, and the names "." and ".." are encoded), so listing a folder
// gives the names back; names whose encoding does not fit in one file name get "#" and a hash of
// the folded name, and keep the written name inside ("~name" in the key's folder, the value file's
// header). Value files start with "="; entries starting with "~" are the store's own (temporary
// files, folders being deleted).
std::string KeyFileName(std::string_view name);
std::string ValueFileName(std::string_view name);
// The name behind a short key folder or value file name (without its "="); nothing for a hashed
// one or a name that is no entry of the store.
std::optional<std::string> DecodeFileName(std::string_view fileName);
bool IsHashedFileName(std::string_view fileName);

inline constexpr char kValuePrefix = '=';
inline constexpr char kPrivatePrefix = '~';
inline constexpr std::string_view kLongKeyNameFile = "~name";

}  // namespace vdm::platform::registry_store
