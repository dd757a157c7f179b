/*
 * Connects a pin's decorator to the value or control its module keeps for it.
 */
#include "panel/ui_document_module.h"

#include "document/PlugDescriptionDecorator.h"

void ui_document_module::BindPinStorage(int32_t pinIndex, Plug_decorator_sdk2* decorator)
{
    // Pins beyond the list keep their plug's own storage.
    if (pinIndex < 0 || static_cast<size_t>(pinIndex) >= m_pinStorage.size())
    {
        return;
    }
    const PinStorage& storage = m_pinStorage[static_cast<size_t>(pinIndex)];
    if (storage.value != nullptr || storage.control != nullptr)
    {
        decorator->UseModuleStorage(storage.value, storage.control);
    }
}
