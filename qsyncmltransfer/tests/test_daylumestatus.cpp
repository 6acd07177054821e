// The PC status document: its fixed tree, the one value that follows the AllowReceive flag.
#include "DaylumeTestSupport.h"
#include "QDaylumeStatusXML.h"

using namespace daylume_test;

namespace {

std::wstring ExpectedShape(const wchar_t* active)
{
    // The shape reads element(attributes)[children], so the order of attributes and elements
    // counts as well as their values. The Active value is the one part a caller supplies.
    return std::wstring(L"Daylume()[DaylumeStatus(VERSION=2.0)["
                        L"AppVersion(Application=Daylume_App,Version=2.5.0(1)),"
                        L"AppVersion(Application=Daylume_DB,Version=2.5.0(1)),"
                        L"AppVersion(Application=Daylume_SyncServer,Version=2.1(79)),"
                        L"MultiSession(Supported=2),"
                        L"StatusObjectOnly(Active=") +
           active + L"),UseAckFiles(Disabled=0)]]";
}

} // namespace

DAYLUME_TEST(PCStatusDocument, ActiveFollowsAllowReceive)
{
    const struct {
        bool allowReceive;
        const wchar_t* active;
    } cases[] = {{true, L"0"}, {false, L"1"}};
    // The flag is inverted: Active is 1 when receiving is not allowed.
    for (const auto& c : cases) {
        const std::wstring xml = CQDaylumeStatusXML::GetPCStatusFileAsXML(c.allowReceive);
        EXPECT_EQ(ExpectedShape(c.active), DocumentShape(ParseDocument(xml))) << c.allowReceive;
        // The text itself is searched because the shape of the parsed document starts at the root
        // element and would not show a declaration.
        EXPECT_EQ(std::wstring::npos, xml.find(L"<?xml")) << "no declaration";
        EXPECT_EQ(xml, CQDaylumeStatusXML::GetPCStatusFileAsXML(c.allowReceive)) << "same text each time";
    }
}
