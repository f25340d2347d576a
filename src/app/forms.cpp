/*
 * Holds the fixed tables that drive a form run. RunForm picks a FormSpecs entry by type, flashes
 * its menu item, wipes in its picture and reads its fields in array order. SaveApplication then
 * walks the same fields, writing each fileLabel followed by the answer at the same index, so the
 * array order sets both the order of asking and the order in the file.
 */
#include "app/form_run.h"

namespace {

// The file labels are 21 characters: a space, FAh, a space, the name padded
// to 16, a colon and a space.
constexpr std::string_view kHandle = " \xFA Name/Handle     : ";
// The space after \xFA also ends the hex escape; a letter A-F or a digit placed straight after it
// would be read as part of the code.
constexpr std::string_view kAge = " \xFA Age             : ";
constexpr std::string_view kHometown = " \xFA Hometown        : ";
constexpr std::string_view kEmail = " \xFA Email/Fido      : ";

// The questions every form asks first.
constexpr FieldSpec kHandleField = {19, 10, 25, "Your handle:", kHandle};
constexpr FieldSpec kAgeField = {14, 11, 2, "Ya age:", kAge};
constexpr FieldSpec kHometownField = {19, 13, 25, "Ya hometown:", kHometown};
constexpr FieldSpec kEmailField = {50, 14, 25, "How can we reach you (E-mail, voice etc..):", kEmail};
// And the artist and the coder next.
constexpr FieldSpec kCurrentAffilsField = {22, 16, 50, "Current affils:", " \xFA Current Affils  : "};
constexpr FieldSpec kPastAffilsField = {19, 17, 50, "Past affils:", " \xFA Past Affils     : "};

constexpr FieldSpec kVgaArtistFields[] = {
    kHandleField,
    kAgeField,
    kHometownField,
    kEmailField,
    kCurrentAffilsField,
    kPastAffilsField,
    {44, 19, 50, "How long have you been drawing vga's:", " \xFA How long...     : "},
    {32, 20, 50, "Which program do you use:", " \xFA Programs        : "},
};

constexpr FieldSpec kCoderFields[] = {
    kHandleField,
    kAgeField,
    kHometownField,
    kEmailField,
    kCurrentAffilsField,
    kPastAffilsField,
    {37, 19, 50, "How long have you coded stuff:", " \xFA How long...     : "},
    {36, 20, 50, "In what programm do you code:", " \xFA You code in...  : "},
};

// These 11 fields fill kMaxFields exactly. RunForm's answers array has that size, so a twelfth
// field needs the constant raised first.
constexpr FieldSpec kDistFields[] = {
    kHandleField,
    kAgeField,
    kHometownField,
    kEmailField,
    {18, 16, 21, "Board name:", " \xFA Boardname       : "},
    {56, 16, 20, "BBS system:", " \xFA BBS Software    : "},
    {23, 17, 55, "Phone number(s):", " \xFA Phone numbers   : "},
    {29, 19, 50, "Most Important affils:", " \xFA Coolest affils  : "},
    {34, 20, 5, "How many users to you have:", " \xFA Number of users : "},
    {67, 20, 5, "Number of calls / day:", " \xFA Calls / Day     : "},
    {39, 21, 40, "How long have the board been up:", " \xFA Been up for     : "},
};

}  // namespace

// Entries must stay in ApplicationType order, because the menu passes its selection, 1-3, straight
// in as the index.
const FormSpec FormSpecs[4] = {
    {},
    {&MenuItems[VgaArtist], &VgaArtistPicture, " You are applying as a VGA artist!", kVgaArtistFields, false},
    {&MenuItems[Coder], &CoderPicture, " You are applying as a coder!", kCoderFields, false},
    {&MenuItems[DistOrHq], &DistPicture, " You are applying as a HQ or Dist!", kDistFields, true},
};
