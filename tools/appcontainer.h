// The container that carries an application's image at the end of a copy of
// the runtime's executable, where the program finds it when it starts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Appends the container to *prefix: the header text, its NUL, each chunk
// compressed, and the trailer word giving where the container starts; false
// when a chunk could not be compressed.
bool AppendContainer(std::vector<uint8_t>* prefix, const std::string& header,
                     const std::vector<std::vector<uint8_t>>& chunks);

// A copy of the executable with the container attached, made executable;
// the output is replaced only once the copy is whole.
bool WriteAttachedExecutable(const std::string& executable, const std::string& output, const std::string& header,
                             const std::vector<std::vector<uint8_t>>& chunks, std::string* error);
