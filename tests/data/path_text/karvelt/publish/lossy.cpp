// Gives a path's last component in the platform's narrow encoding.
std::string name_of(const std::filesystem::path& file) { return file.filename().string(); }
