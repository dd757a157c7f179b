// The custom mutator of the targets whose inputs carry an archive's field map (the project and the
// host's state chunk), in a file of its own: the build gives it no coverage instrumentation (its
// branches are not the program under test, and counting them cost as much as running an input) and
// optimises it. It keeps AddressSanitizer.
#include "fuzz/ProjectFieldMutator.h"

#include <cstddef>
#include <cstdint>

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int seed)
{
    project_fuzz::MappedProject project = project_fuzz::Decode(data, size);
    if (project.fields.empty() || (seed & 15) == 0)
    {
        return LLVMFuzzerMutate(data, size, maxSize);
    }
    project_fuzz::FieldMutator mutator(seed, [](uint8_t* d, size_t s, size_t m)
                                       { return LLVMFuzzerMutate(d, s, m); });
    mutator.Mutate(project);
    const size_t encoded = project_fuzz::EncodedSize(project);
    if (encoded > maxSize)
    {
        return LLVMFuzzerMutate(data, size, maxSize);
    }
    project_fuzz::EncodeInto(project, data);
    return encoded;
}
