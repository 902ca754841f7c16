// Theme XML as the editor reads and writes it: any bytes read without a fault, and what was read
// survives a save: writing it and reading the written file gives the same layer elements with the
// same attribute values, and the same other elements.
#include "FuzzInput.h"
#include "editor/ThemeXMLText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace zephyrola;
    const ThemeXMLText first = ThemeXMLText::read(fuzz::bytes(data, size));
    const QByteArray written = ThemeXMLText::write(first.elements, first.otherElements);
    const ThemeXMLText second = ThemeXMLText::read(written);
    fuzz::require(second.wellFormed, "a written theme is well-formed");
    fuzz::require(second.elements.keys().size() == first.elements.keys().size(),
                  "a written theme keeps its layer elements");
    for (auto it = first.elements.cbegin(); it != first.elements.cend(); ++it) {
        const auto back = second.elements.constFind(it.key());
        fuzz::require(back != second.elements.cend(), "a written theme keeps each layer element");
        fuzz::require(back->attrs == it->attrs, "a written theme keeps the attribute values");
    }
    fuzz::require(second.otherElements == first.otherElements,
                  "a written theme keeps the other elements");
    return 0;
}
