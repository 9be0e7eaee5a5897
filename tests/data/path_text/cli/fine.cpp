// Turns a path into text, as UTF-8 or wide characters.
std::string name_of(const std::filesystem::path& file) { return util::path_to_utf8(file); }
std::wstring wide_of(const std::filesystem::path& file) { return file.wstring(); }
