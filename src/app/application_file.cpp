#include "app/application_file.h"

// Placeholder until the file writer is built.
void SaveApplication(int, std::span<const std::string>) {}
