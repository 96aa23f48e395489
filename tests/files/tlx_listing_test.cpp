// The TLX listing written to real files: the exact text of every command, the error trailers,
// the file errors (a folder that does not exist, a full device) and the wait bar's progress.
#include "files/tlx_listing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/program_dir.h"
#include "platform/scripted_ui_port.h"
#include "shell/wait_bar.h"
#include "support/temp_folder.h"
#include "tlx_bytes.h"

namespace kovrane::files {
namespace {

using tlx::testing::Bytes;
using tlx::testing::Cat;
using tlx::testing::F32;

// Encodes a text command as its code, one length byte and the characters. The length is cast to a
// single byte while all the characters are appended, so the two agree only up to 255 characters;
// the longest text used here has 48.
Bytes Text(std::uint8_t code, const std::string& text) {
  Bytes bytes = {code, static_cast<std::uint8_t>(text.size())};
  bytes.insert(bytes.end(), text.begin(), text.end());
  return bytes;
}

// Begins every expected listing. It contains the name "prog.tlx", so a call whose output is
// compared with it has to pass that same name to the listing.
const std::string kHeader =
    "Content of the File prog.tlx\n------------------------\n(pos. TLX)\n";
// Closes the error trailer only: a listing that succeeds, with or without command 8, has no such
// line.
const std::string kTrailerStars = "*************************************\n";

// GoogleTest builds a new fixture for each test, so each has its own folder, but repeated List
// calls within one test write to the same path and depend on the previous text being replaced.
class TlxListingTest : public ::testing::Test {
 protected:
  // Lists an exact-size copy of `bytes`; returns the code and puts the file's text in *text.
  int List(const Bytes& bytes, std::string* text) {
    // Built from a range in one go, the copy has no reason to hold the spare capacity that a
    // vector grown by insertions may have. A read past the end then leaves the allocation, where a
    // memory checker can catch it.
    const Bytes exact(bytes.begin(), bytes.end());
    const int code = ListTlxTo(exact.data(), exact.size(), "prog.tlx", path_);
    *text = test::ReadFileBytes(path_);
    return code;
  }

  // Declared before dir_ and path_ because members are initialised in declaration order and both
  // are derived from it.
  test::TempFolder temp_;
  const std::filesystem::path dir_ = temp_.path();
  const std::string path_ = temp_.File("listing.txt");
};

// The mask 0x70 selects X, Y and Z, one float each. The move takes 1 + 1 + 3 * 4 = 14 bytes, so
// command 8 stands at offset 14 and is listed at position 15.
TEST_F(TlxListingTest, RapidMoveThenEnd) {
  std::string text;
  ASSERT_EQ(List(Cat({{0x00, 0x70}, F32(1), F32(2), F32(3), {0x08}}), &text), 0);
  EXPECT_EQ(text, kHeader +
                      "(       1)  G00   X     1.000   Y     2.000   Z     3.000\n"
                      "(      15)  Fin du T.L.X. (OK)\n------------------\n");
}

// One command each, listed alone (a program without command 8 ends at its last byte).
TEST_F(TlxListingTest, TextOfEachCommand) {
  const std::string indent = "              ";
  // One character longer than what is listed: the expected line has 99. In a tool definition the
  // length byte counts the 5 single bytes and 4 floats before the label too, so this label gives 5
  // + 16 + 100 = 121.
  const std::string label_100(100, 'L');
  struct Case {
    Bytes bytes;
    std::string line;
  };
  // Integers are little-endian: 0x50, 0x46 is 0x4650 = 18000. Feed rates are divided by 60, so 600
  // is listed as 10.00 mm/s. In an axis mask 0x40, 0x20 and 0x10 are X, Y and Z, and the high bit
  // 0x80 announces a second mask byte, as in G01 with 0x84, 0x01. Text under 0x04 is followed by
  // 50 stars less its length; the 48 characters under 0x13 still get three.
  const Case cases[] = {
      {Cat({{0x01, 0x84, 0x01}, F32(90), F32(1)}), "G01   B    90.000   ?     1.000"},
      {Cat({{0x02, 0xF0, 0x0E}, F32(10), F32(0), F32(-1.25f), F32(5), F32(0), F32(2)}),
       "G02   X    10.000   Y     0.000   Z    -1.250   I     5.000   J     0.000   K     2.000"},
      {Cat({{0x03, 0x81, 0x00}, F32(-12345.6789f)}), "G03   R -12345.679"},
      {{0x00, 0x00}, "G00"},
      {Text(0x04, "0123456789"), "*** 0123456789 " + std::string(40, '*')},
      {Text(0x04, ""), "***  " + std::string(50, '*')},
      {Text(0x13, std::string(48, 'p')), "*** " + std::string(48, 'p') + " ***"},
      {Cat({{0x05}, F32(600)}), "F 10.00 mm/s"},
      {Cat({{0x05}, F32(90)}), "F 1.50 mm/s"},
      {{0x06, 0x50, 0x46}, "Vitesse broche : 18000 t/min"},
      {{0x07, 0x03, 0x00}, "T 3 (N° outil)"},
      {Cat({{0x09, 0x11, 0x00, 0x40}, F32(7)}), "G17 (fonction préparatoire)   X     7.000"},
      {{0x0A, 0x08, 0x00}, "M8 (fonction auxiliaire)"},
      {Cat({{0x0B, 0x02}, F32(1.5f), F32(-2), F32(0), F32(12345.6789f)}),
       "Série de 2 points :\n" + indent + "Point   1 :  X     1.500  Y    -2.000\n" + indent +
           "Point   2 :  X     0.000  Y 12345.679\n            Fin de la série."},
      {{0x0D, 0x0A, 0x00, 0x01, 0x00}, "Etiquette : Bloc 10, sous-bloc 1"},
      {{0x0E}, "Début du mode Sans arrêt"},
      {{0x0F}, "Fin du mode Sans arrêt"},
      {{0x12, 0xFE, 0xFF, 0xFF, 0xFF}, "NumeroDeProgrammePiece -2"},
      {{0x14, 0x0C}, "Retour rapide origine X : NON, Y : NON, Z : NON, A : OUI, C OUI"},
      {{0x14, 0x70}, "Retour rapide origine X : OUI, Y : OUI, Z : OUI, A : NON, C NON"},
      {Cat({{0x64, 24, 4, 255, 128, 0, 1}, F32(6), F32(12.5f), F32(30), F32(45), {'a', 'b', 'c'}}),
       "Déf. Outil N°4\n" + indent + " Libellé  : abc\n" + indent +
           " Couleurs : Rouge=255, Vert=128, Bleu=0\n" + indent + " Profil   : cônique\n" +
           indent + " Diamètre : 6.00 mm\n" + indent +
           " Hauteur coupant 12.50 mm, Hauteur maxi utilisable 30.00 mm\n" + indent +
           " Angle    : 45.00 degrés"},
      {Cat({{0x64, 121, 2, 0, 0, 0, 2}, F32(4), F32(8), F32(20), F32(2),
            Bytes(label_100.begin(), label_100.end())}),
       "Déf. Outil N°2\n" + indent + " Libellé  : " + std::string(99, 'L') + "\n" + indent +
           " Couleurs : Rouge=0, Vert=0, Bleu=0\n" + indent + " Profil   : hémisphérique\n" +
           indent + " Diamètre : 4.00 mm\n" + indent +
           " Hauteur coupant 8.00 mm, Hauteur maxi utilisable 20.00 mm\n" + indent +
           " Rayon du coupant : 2.00 mm"},
      {Cat({{0x64, 21, 9, 1, 2, 3, 5}, F32(10), F32(3), F32(40), F32(1)}),
       "Déf. Outil N°9\n" + indent + " Libellé  : \n" + indent +
           " Couleurs : Rouge=1, Vert=2, Bleu=3\n" + indent + " Profil   : (non identifié)\n" +
           indent + " Diamètre : 10.00 mm\n" + indent +
           " Hauteur coupant 3.00 mm, Hauteur maxi utilisable 40.00 mm\n"},
      {Cat({{0x65, 30, 10, 20, 30}, F32(100), F32(50), F32(8), F32(1), F32(2), F32(0),
            {'O', 'a', 'k'}}),
       "Format du Brut :\n" + indent + " Libellé       : Oak\n" + indent +
           " Dimensions    : X=100.0, Y=50.0, Z=8.0\n" + indent +
           " Couleurs      : Rouge=10, Vert=20, Bleu=30\n" + indent +
           " Origine pièce : X=1.0, Y=2.0, Z=0.0 (Z vaut 0 en surface)\n"},
      {{0xC8}, "Fichier TLX optimisé"},
      {{0xF9, 0xF4, 0x01}, "Tempo 500 millisec."},
      {{0xFA, 0x00}, "Arrêt broche"},
      {{0xFA, 0x01}, "Marche broche"},
      {{0xFA, 0x02}, "Marche anti-horaire broche"},
      {{0xFA, 0x07}, "Marche anti-horaire broche"},
      {{0xFB, 0x02}, "Tempo 2 sec."},
      {Cat({{0xFC, 0x10}, F32(-1)}),
       "Prise d'Origine Pièce en position courante + les décalages suivants :\n   Z    -1.000"},
      {{0xFD, 0x70},
       "Prise d'Origine Machine sur tous les axes.\n Alors qu'une POM était demandée sur les "
       "axes suivants  :\n   X   Y   Z"},
      {{0xFE}, "Initialisation de la CN"},
  };
  for (const Case& c : cases) {
    std::string text;
    EXPECT_EQ(List(c.bytes, &text), 0) << c.line;
    // The newline added here ends every command. Expected lines that already finish with one, such
    // as the unidentified profile and the stock format, therefore leave an empty line in the
    // listing.
    EXPECT_EQ(text, kHeader + "(       1)  " + c.line + "\n") << c.line;
  }
}

TEST_F(TlxListingTest, PositionsCountFromOneAndNothingAfterTheEndIsListed) {
  std::string text;
  // The text command takes 4 bytes from offset 1, which puts 0x0F at position 6 and the end at 7.
  // The byte after the end, 0x0C, is an undefined command: reading on would return 3 instead of 0.
  const Bytes bytes = Cat({{0x0E}, Text(0x04, "ab"), {0x0F, 0x08, 0x0C, 0x00}});
  ASSERT_EQ(List(bytes, &text), 0);
  EXPECT_EQ(text, kHeader + "(       1)  Début du mode Sans arrêt\n" +
                      "(       2)  *** ab " + std::string(48, '*') + "\n" +
                      "(       6)  Fin du mode Sans arrêt\n" +
                      "(       7)  Fin du T.L.X. (OK)\n------------------\n");

  // An empty program is no error: it returns 0 and leaves the header alone, without an end line.
  ASSERT_EQ(List({}, &text), 0);
  EXPECT_EQ(text, kHeader);
}

TEST_F(TlxListingTest, ErrorsEndTheListingWithTheTrailer) {
  struct Case {
    Bytes bytes;
    int code;
    std::string tail;  // after the header and the start-of-section line
  };
  const std::string undefined = "\r\nERREUR : La commande TLX N° ";
  // Code 3 is an undefined command, 1 a second mask byte that itself has the high bit set, and 2
  // data that stops inside a command. Text written before the fault stays: "G00" is listed
  // although its mask asks for 12 bytes and one remains, while a feed rate with two of its four
  // bytes lists nothing after the position.
  const Case cases[] = {
      {{12, 0x08}, 3, "(       2)  " + undefined + "12 n'existe pas !\n********\n"},
      {{16, 0x00, 0x00}, 3, "(       2)  " + undefined + "16 n'existe pas !\n********\n"},
      {{201}, 3, "(       2)  " + undefined + "201 n'existe pas !\n********\n"},
      {{255}, 3, "(       2)  " + undefined + "255 n'existe pas !\n********\n"},
      {Cat({{0x01, 0x80, 0x80}, F32(1)}), 1, "(       2)  G01"},
      {{0xFD, 0x80, 0x81}, 1,
       "(       2)  Prise d'Origine Machine sur tous les axes.\n Alors qu'une POM était "
       "demandée sur les axes suivants  :\n"},
      // Cut off by the end of the data: no byte beyond it is read.
      {{0x05, 0x00, 0x00}, 2, "(       2)  "},
      {{0x00, 0x70, 0x00}, 2, "(       2)  G00"},
      {{0x64, 20, 0, 0}, 2, "(       2)  "},
  };
  for (const Case& c : cases) {
    std::string text;
    // The valid command in front puts each failing one at position 2 and shows that what was
    // listed before an error is kept.
    EXPECT_EQ(List(Cat({{0x0E}, c.bytes}), &text), c.code) << c.tail;
    EXPECT_EQ(text, kHeader + "(       1)  Début du mode Sans arrêt\n" + c.tail + "\r\nERREUR " +
                        std::to_string(c.code) + ". Conversion interrompue.\n" + kTrailerStars)
        << c.tail;
  }
}

TEST_F(TlxListingTest, FileErrors) {
  // A valid program, so the codes below can come only from the output file.
  const Bytes bytes = {0x0E, 0x08};
  EXPECT_EQ(ListTlxTo(bytes.data(), bytes.size(), "prog.tlx", (dir_ / "no/such/dir.txt").string()),
            221);
  // A device that takes no byte: even the trailer cannot be written.
  EXPECT_EQ(ListTlxTo(bytes.data(), bytes.size(), "prog.tlx", "/dev/full"), 223);
}

TEST_F(TlxListingTest, ReplacesThePreviousListingInTheProgramDirectory) {
  ASSERT_EQ(platform::SetProgramDirectory(dir_.string()), 0);
  // Much longer than the new listing, so any old content left behind would show in the comparison.
  // The temporary stream closes at the end of this statement, before the listing opens the file.
  std::ofstream(dir_ / kListingFileName) << std::string(5000, 'x');
  const Bytes bytes = {0xFE};
  const int code = ListTlx(bytes.data(), bytes.size(), "prog.tlx");
  // Restored before the code is checked: a failing ASSERT leaves the test at once, and the
  // directory setting would otherwise carry over to later tests.
  platform::SetProgramDirectory("");
  ASSERT_EQ(code, 0);
  EXPECT_EQ(test::ReadFileBytes(dir_ / kListingFileName),
            kHeader + "(       1)  Initialisation de la CN\n");
}

// The percentage goes to the wait bar before each command, then the window's messages are
// handled: a tick waiting before the listing shows the first command's percentage, a tick
// after it the last command's.
TEST_F(TlxListingTest, ReportsProgressToTheWaitBar) {
  // Declared before the scope object that refers to it, so it is destroyed after it.
  platform::ScriptedUiPort port;
  platform::ScopedUi scoped(port);
  shell::SetWaitBarTickPeriod(0);
  shell::ChangeIndication("Listing");
  shell::WaitBarStart();
  shell::FireWaitBarTimer();
  // Ten bytes; commands at offsets 0, 1, 5 and 6 (the end); the rest is never read.
  const Bytes bytes = Cat({{0x0E}, Text(0x04, "ab"), {0x0F, 0x08, 0xFF, 0xFF, 0xFF}});
  std::string text;
  ASSERT_EQ(List(bytes, &text), 0);
  // No command is left to handle messages once the listing has returned, so this tick needs the
  // explicit pump below. The commands at offsets 1 and 5 would give 20 % and 60 %, but no tick is
  // waiting then and neither value appears.
  shell::FireWaitBarTimer();
  shell::PumpMessages();
  shell::WaitBarStop();
  shell::DeleterBarrePatientez(true);
  // The period set to 0 above outlasts this test unless it is put back.
  shell::SetWaitBarTickPeriod(shell::kWaitBarTickMs);

  std::vector<std::string> progress;
  for (const std::string& line : port.wait_bar()) {
    // rfind from position 0 serves as a prefix test. The shown and hidden lines share the prefix
    // but carry no percentage, so they are left out.
    if (line.rfind("progress ", 0) == 0 && line != "progress shown" && line != "progress hidden") {
      progress.push_back(line);
    }
  }
  // Created at 0; first tick 10 % = (0 + 1) * 100 / 10; last 70 % = (6 + 1) * 100 / 10;
  // stopped at 0.
  EXPECT_EQ(progress, (std::vector<std::string>{"progress 0", "progress 10", "progress 70",
                                                 "progress 0"}));
}

}  // namespace
}  // namespace kovrane::files
