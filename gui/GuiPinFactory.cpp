/*
 * Turns a datatype code into a shared factory, which then makes input or output pins of one value
 * type, single or polyphonic. The lookup comes first and can yield null, so test its result before
 * calling Create.
 */
#include "gui/GuiPinFactory.h"

#include "gui/GuiArrayPin.h"

namespace
{
template<class T>
class ClassFactoryImp : public ClassFactory
{
public:
    IGuiPin* Create(int32_t direction, bool polyphonic) override
    {
        if (polyphonic)
        {
            if (direction == 1)
            {
                return new GuiArrayPinOut<T>();
            }
            return new GuiArrayPinIn<T>();
        }
        if (direction == 1)
        {
            return new GuiPinOut<T>();
        }
        return new GuiPinIn<T>();
    }
};
} // namespace

ClassFactory* CreatePinForDatatype(int32_t datatype)
{
    // Built on the first call and shared by later ones, so the caller must not delete what it
    // gets. Codes 0 and 8 both make int32_t pins, through separate factories.
    static ClassFactoryImp<int32_t> enumFactory;
    static ClassFactoryImp<std::wstring> textFactory;
    static ClassFactoryImp<double> doubleFactory;
    static ClassFactoryImp<bool> boolFactory;
    static ClassFactoryImp<float> floatFactory;
    static ClassFactoryImp<int32_t> intFactory;
    static ClassFactoryImp<MpBlob> blobFactory;
    switch (datatype)
    {
        case 0:
            return &enumFactory;
        case 1:
            return &textFactory;
        case 3:
            return &doubleFactory;
        case 4:
            return &boolFactory;
        case 6:
            return &floatFactory;
        case 8:
            return &intFactory;
        case 10:
            return &blobFactory;
        default:
            return nullptr;
    }
}
