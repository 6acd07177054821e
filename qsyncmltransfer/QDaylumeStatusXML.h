// CQDaylumeStatusXML: the PC status document that tells the phone's diary application what the
// PC side is and whether it takes objects from the phone in this session.
#pragma once
#include <string>

class CQDaylumeStatusXML {
public:
    virtual ~CQDaylumeStatusXML();

    // The whole document as XML text (UTF-16); allowReceive false asks for status objects only.
    static std::wstring GetPCStatusFileAsXML(bool allowReceive);
};
