/*
 * Makes the document layer's classes known to the archive code, so that a project's objects can be
 * created from the class names it stores. One table lists the run-time class records, and a single
 * loop passes them on in table order. The call has to come before a project is read, because
 * reading starts from these classes.
 */
#include "document/RegisterDocumentClasses.h"

#include "document/CContainer.h"
#include "document/CLine2.h"
#include "document/CPattSeq.h"
#include "document/CPlug4.h"
#include "document/CPlugin.h"
#include "document/CUG2.h"
#include "document/Ctl_Soundfont_base.h"
#include "document/PlugDescriptionDecorator.h"
#include "document/imbedded_file.h"

void RegisterDocumentClasses()
{
    // A new document class that projects store needs its own entry here; nothing else in this
    // function registers it.
    static const CRuntimeClass* const classes[] = {
        RUNTIME_CLASS(CDocOb),
        RUNTIME_CLASS(CUG),
        RUNTIME_CLASS(CUG_with_patches),
        RUNTIME_CLASS(CUG2),
        RUNTIME_CLASS(CContainer),
        RUNTIME_CLASS(CLine2),
        RUNTIME_CLASS(CPlugin),
        RUNTIME_CLASS(CPattSeq),
        RUNTIME_CLASS(Cosc_sf),
        RUNTIME_CLASS(Ctl_SamplePlay2),
        RUNTIME_CLASS(Ctl_Soundfont_base),
        RUNTIME_CLASS(CDrumSeq),
        RUNTIME_CLASS(CStepSeq2),
        RUNTIME_CLASS(CStepSeq),
        RUNTIME_CLASS(CMidiAutomator),
        RUNTIME_CLASS(CSwitch),
        RUNTIME_CLASS(CPlug4),
        RUNTIME_CLASS(CPlugIO4),
        RUNTIME_CLASS(CPlugSdk2Dynamic),
        RUNTIME_CLASS(PlugDescriptionDecorator),
        RUNTIME_CLASS(Plug_decorator_namable),
        RUNTIME_CLASS(Plug_decorator_vst),
        RUNTIME_CLASS(Plug_decorator_sdk2),
        RUNTIME_CLASS(Plug_decorator_default),
        RUNTIME_CLASS(Plug_decorator_autoduplicate),
        RUNTIME_CLASS(PlugDescriptionSelfContained),
        RUNTIME_CLASS(imbedded_file),
    };
    for (const CRuntimeClass* runtimeClass : classes)
    {
        RegisterRuntimeClass(runtimeClass);
    }
}
