#include "app/form_run.h"

namespace {

// The file labels are 21 characters: a space, FAh, a space, the name padded
// to 16, a colon and a space.
constexpr std::string_view kHandle = " \xFA Name/Handle     : ";
constexpr std::string_view kAge = " \xFA Age             : ";
constexpr std::string_view kHometown = " \xFA Hometown        : ";
constexpr std::string_view kEmail = " \xFA Email/Fido      : ";

constexpr FieldSpec kVgaArtistFields[] = {
    {19, 10, 25, kHandle},
    {14, 11, 2, kAge},
    {19, 13, 25, kHometown},
    {50, 14, 25, kEmail},
    {22, 16, 50, " \xFA Current Affils  : "},
    {19, 17, 50, " \xFA Past Affils     : "},
    {44, 19, 50, " \xFA How long...     : "},
    {32, 20, 50, " \xFA Programs        : "},
};

constexpr FieldSpec kCoderFields[] = {
    {19, 10, 25, kHandle},
    {14, 11, 2, kAge},
    {19, 13, 25, kHometown},
    {50, 14, 25, kEmail},
    {22, 16, 50, " \xFA Current Affils  : "},
    {19, 17, 50, " \xFA Past Affils     : "},
    {37, 19, 50, " \xFA How long...     : "},
    {36, 20, 50, " \xFA You code in...  : "},
};

constexpr FieldSpec kDistFields[] = {
    {19, 10, 25, kHandle},
    {14, 11, 2, kAge},
    {19, 13, 25, kHometown},
    {50, 14, 25, kEmail},
    {18, 16, 21, " \xFA Boardname       : "},
    {56, 16, 20, " \xFA BBS Software    : "},
    {23, 17, 55, " \xFA Phone numbers   : "},
    {29, 19, 50, " \xFA Coolest affils  : "},
    {34, 20, 5, " \xFA Number of users : "},
    {67, 20, 5, " \xFA Calls / Day     : "},
    {39, 21, 40, " \xFA Been up for     : "},
};

}  // namespace

const FormSpec FormSpecs[4] = {
    {},
    {&MenuItems[VgaArtist], &VgaArtistPicture, " You are applying as a VGA artist!", kVgaArtistFields, false},
    {&MenuItems[Coder], &CoderPicture, " You are applying as a coder!", kCoderFields, false},
    {&MenuItems[DistOrHq], &DistPicture, " You are applying as a HQ or Dist!", kDistFields, true},
};
