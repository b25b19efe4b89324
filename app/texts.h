// The window's texts that follow from its state: the action buttons, the status line and the receipt
// caption, the crash and development notices, the update link and its status box, the footer note,
// and the window's control texts. Each reads the state and the language and changes neither;
// `applyTexts` hands the texts to the controls.
#pragma once
#include <string>

// Texts of the action area, for the current state of the window.
std::wstring mainButtonText();
std::wstring saveButtonText();
std::wstring uploadButtonText();
// The status line; the reason of a refused close while it holds.
std::wstring statusLineText();
std::wstring receiptCaption();
// The notice that the previous run ended abnormally; empty unless it is to be shown.
std::wstring crashNoticeText();
// The status line's reason why closing is refused now; empty when it is not.
std::wstring closeRefusalReason();

// The update link's text (empty: no link) and whether it can be clicked.
std::wstring updateLinkText(bool& clickable);
// The update status box's text; empty: no box.
std::wstring updateStatusText();

// The development build's notice; empty in other builds.
std::wstring devNoticeText();
// The note beside the footer's padlock; the layout sizes the footer to hold it.
std::wstring footerNoteText();

// Window title, tab, button and checkbox texts, and which push button is the default one.
void applyTexts();
