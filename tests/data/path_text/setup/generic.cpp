// Gives the path with forward slashes; file must not be null.
std::string member_of(const std::filesystem::path* file) { return file->generic_string(); }
