/*
 * Defines the identifier bytes that mark the offset table and the header region.
 */
#include "package/Struct.h"

const unsigned char OffsetTableID[kOffsetTableIDSize] = {'r', 'D', 'l', 'P', 't', 'S',
                                                         '0', '2', 0x87, 0x65, 0x56, 0x78};

const unsigned char HeaderRegionID[kHeaderRegionIDSize] = "Jox Installer Data (1.0.0)";
