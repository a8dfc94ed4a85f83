// The info window's state and handlers in plain code. The wx window (CTessaloDlg) is one view of
// it; tests drive it with a recording view and no display.
#pragma once

#include "tessalo_logic.h"

#include <map>
#include <string>
#include <string_view>

namespace tessalo
{

// What the form needs from its window.
class ITessaloView
{
public:
    virtual ~ITessaloView() = default;
    virtual void SetFieldText(int id, const std::string& text) = 0;
    virtual void SetFixCrcEnabled(bool bEnabled) = 0;
    // A message box with an OK button; returns when the user has dismissed it.
    virtual void ShowMessage(std::string_view text) = 0;
};

class CTessaloForm
{
public:
    explicit CTessaloForm(ITessaloView& view);

    // What Browse does once a file is chosen (also `tessalo FILE`): name, path, load.
    void ChooseFile(const std::string& strPath);
    void LoadRomFile(const std::string& strPath);
    void ClearHeaderFields();
    void OnFixCrc();

    const std::string& FieldText(int id) const;
    bool IsFixCrcEnabled() const { return m_bFixCrcEnabled; }
    TextColour ColourOf(int id) const;
    const std::string& Path() const { return m_strPath; }

private:
    void SetField(int id, std::string text);
    void SetFixCrc(bool bEnabled);

    ITessaloView& m_view;
    std::map<int, std::string> m_fields;
    bool m_bFixCrcEnabled = false;
    std::string m_strPath;
    ColourFacts m_facts;
};

} // namespace tessalo
