// The bytes of the event log's message module "KEventMessages.dll" (built from
// eventmessages/KEventMessages.mc).
#pragma once

extern const unsigned char KEventMessagesModule[];
extern const unsigned int KEventMessagesModuleSize;
