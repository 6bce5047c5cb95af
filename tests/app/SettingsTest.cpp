#include <gtest/gtest.h>

#include <tuple>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/Settings.hpp"
#include "common/ServerError.hpp"
#include "common/Win1250.hpp"
#include "support/TestDirectory.hpp"
#include "vehicles/ReadSchedule.hpp"

using namespace serwer;

namespace {

namespace fs = std::filesystem;
using Items = std::vector<std::string>;

Settings FromIni(const std::string& content, const std::string& firstArgument = "") {
    return ReadSettings(IniFile::Parse(content), firstArgument);
}

TEST(SettingsDefaults, NoFileGivesEveryDefault) {
    const Settings s = ReadSettings(IniFile::Load("/nonexistent/serwer.ini"), "");
    EXPECT_TRUE(s.allowList.empty());
    EXPECT_FALSE(s.serviceMode);
    EXPECT_FALSE(s.autoStart);
    EXPECT_TRUE(s.erase);
    EXPECT_FALSE(s.readsEnabled);
    EXPECT_EQ(s.readHourIndex, 0);
    EXPECT_EQ(ReadHourOfIndex(s.readHourIndex), 1);
    EXPECT_EQ(s.port, "4500");
    EXPECT_EQ(s.dataDirectory, ".");
    EXPECT_EQ(s.database, "");  // the history in SQLite files
    EXPECT_TRUE(s.serverName.ends_with(":4500")) << s.serverName;
    const Settings shared = FromIni("[Ustawienia]\nPort=4600\n[Historia]\nBaza= postgresql:///flota \nSerwer=klient-a\n");
    EXPECT_EQ(shared.database, "postgresql:///flota");
    EXPECT_EQ(shared.serverName, "klient-a");
}

TEST(SettingsIniFile, SectionAndKeyMatchWithoutCaseAndBlanksAroundAreTrimmed) {
    const IniFile ini =
        IniFile::Parse("; comment\r\n[ustawienia]\r\n  PORT  =  5000  \r\nno equals sign\r\n[Inna]\r\nKatalog=x\r\n");
    EXPECT_EQ(ini.ReadString("Ustawienia", "Port", ""), "5000");
    EXPECT_EQ(ini.Text("Ustawienia", "Katalog"), std::nullopt);
    EXPECT_EQ(ini.Text("INNA", "katalog"), "x");
}

TEST(SettingsIniFile, OnePairOfSurroundingQuotesIsStripped) {
    const IniFile ini = IniFile::Parse("[U]\na=\"C:\\dane \"\nb='x'\nc=\"\"y\"\"\nd=\"z'\n");
    EXPECT_EQ(ini.ReadString("U", "a", ""), "C:\\dane ");
    EXPECT_EQ(ini.ReadString("U", "b", ""), "x");
    EXPECT_EQ(ini.ReadString("U", "c", ""), "\"y\"");
    EXPECT_EQ(ini.ReadString("U", "d", ""), "\"z'");
}

TEST(SettingsIniFile, TextIsCutTo2047Characters) {
    const IniFile ini = IniFile::Parse("[U]\nPojazdy=" + std::string(3000, 'A') + "\n");
    EXPECT_EQ(ini.ReadString("U", "Pojazdy", ""), std::string(2047, 'A'));
}

TEST(SettingsIniFile, IntegersAreDecimalWithSignOrHex) {
    const IniFile ini =
        IniFile::Parse("[U]\na=+12\nb=-7\nc=0x1F\nd=0XfF\ne=12abc\nf=\ng=0x\nh=99999999999\ni=0xFFFFFFFF\n");
    EXPECT_EQ(ini.ReadInteger("U", "a", 5), 12);
    EXPECT_EQ(ini.ReadInteger("U", "b", 5), -7);
    EXPECT_EQ(ini.ReadInteger("U", "c", 5), 31);
    EXPECT_EQ(ini.ReadInteger("U", "d", 5), 255);
    EXPECT_EQ(ini.ReadInteger("U", "e", 5), 5);
    EXPECT_EQ(ini.ReadInteger("U", "f", 5), 5);
    EXPECT_EQ(ini.ReadInteger("U", "g", 5), 5);
    EXPECT_EQ(ini.ReadInteger("U", "h", 5), 5);
    EXPECT_EQ(ini.ReadInteger("U", "i", 5), -1);
    EXPECT_EQ(ini.ReadInteger("U", "missing", 5), 5);
}

TEST(SettingsIniFile, BooleanIsIntegerNotZero) {
    const IniFile ini = IniFile::Parse("[U]\na=1\nb=0\nc=0x10\nd=tak\n");
    EXPECT_TRUE(ini.ReadBool("U", "a", false));
    EXPECT_FALSE(ini.ReadBool("U", "b", true));
    EXPECT_TRUE(ini.ReadBool("U", "c", false));
    EXPECT_TRUE(ini.ReadBool("U", "d", true));
    EXPECT_FALSE(ini.ReadBool("U", "d", false));
}

TEST(SettingsAllowList, LowerCaseRegistrationsBecomeUpperCaseItems) {
    EXPECT_EQ(ParseAllowList("wa12345, kr 77"), (Items{"WA12345", "KR", "77"}));
    EXPECT_EQ(FromIni("[Ustawienia]\nPojazdy=wa12345, kr777\n").allowList, (Items{"WA12345", "KR777"}));
}

TEST(SettingsAllowList, BlanksAndControlCharactersSeparateItems) {
    EXPECT_EQ(ParseAllowList(" \t\x01WA1 \x02WA2\tWA3 ,  WA4"), (Items{"WA1", "WA2", "WA3", "WA4"}));
}

TEST(SettingsAllowList, QuotedItemsKeepBlanksCommasAndDoubledQuotes) {
    EXPECT_EQ(ParseAllowList("\"wa 1,2\" , \"a\"\"b\",c"), (Items{"WA 1,2", "A\"B", "C"}));
    EXPECT_EQ(ParseAllowList("\"open"), (Items{"OPEN"}));
}

TEST(SettingsAllowList, TwoCommasInARowGiveAnEmptyItem) {
    EXPECT_EQ(ParseAllowList("A,,B"), (Items{"A", "", "B"}));
    EXPECT_EQ(ParseAllowList("A, ,B"), (Items{"A", "", "B"}));
    EXPECT_EQ(ParseAllowList("A,"), (Items{"A"}));
    EXPECT_TRUE(ParseAllowList("  ").empty());
}

TEST(SettingsRead, ReadHourIsClampedToMinusOneAndTwentyThree) {
    EXPECT_EQ(FromIni("[Ustawienia]\nGodzina=30\n").readHourIndex, 23);
    EXPECT_EQ(FromIni("[Ustawienia]\nGodzina=-5\n").readHourIndex, -1);
    EXPECT_EQ(FromIni("[Ustawienia]\nGodzina=7\n").readHourIndex, 7);
}

TEST(SettingsRead, EraseComesFromKasowacOnlyInServiceMode) {
    const std::string ini = "[Ustawienia]\nKasowac=0\n";
    const Settings service = FromIni(ini, "sv");
    EXPECT_TRUE(service.serviceMode);
    EXPECT_FALSE(service.erase);
    const Settings upper = FromIni(ini, "SV");
    EXPECT_FALSE(upper.serviceMode);
    EXPECT_TRUE(upper.erase);
    EXPECT_FALSE(FromIni("", "sv").erase);
}

TEST(SettingsRead, AutoStartFromArgumentOrElseParametr) {
    EXPECT_TRUE(FromIni("", "start").autoStart);
    EXPECT_TRUE(FromIni("[Ustawienia]\nparametr=start\n", "").autoStart);
    EXPECT_TRUE(FromIni("[Ustawienia]\nparametr=start\n", "start").autoStart);
    EXPECT_FALSE(FromIni("[Ustawienia]\nparametr=Start\n", "").autoStart);
    EXPECT_FALSE(FromIni("", "START").autoStart);
}

TEST(SettingsRead, RemainingKeys) {
    const Settings s = FromIni("[Ustawienia]\nOdpytywac=1\nPort=45x0\nKatalog=dane\n");
    EXPECT_TRUE(s.readsEnabled);
    EXPECT_EQ(s.port, "45x0");
    EXPECT_EQ(s.dataDirectory, "dane");
}

TEST(SettingsRead, EventKeysWithTheirBoundsVehicleSectionsAndTheAlarmTypes) {
    const EventSettings defaults = FromIni("").events;
    EXPECT_EQ(defaults.alarms, DefaultAlarmTypes());
    const EventSettings e =
        FromIni("[Zdarzenia]\nPredkosc=90\nPostojSilnikMin=0\nWejscie2= Drzwi \n"
                "Alarmy=zaplon,  wejscie;nic\n[pojazd WA12345]\nZbiornik=400\nPredkosc=70\n[Pojazdy]\nPredkosc=1\n")
            .events;
    EXPECT_EQ(e.speedLimitKmh, 90);
    EXPECT_EQ(e.idleMinutes, 1);
    EXPECT_EQ(e.inputNames[1], "Drzwi");
    EXPECT_EQ(e.alarms, (std::set<EventType>{EventType::Zaplon, EventType::Wejscie}));
    EXPECT_EQ(e.unknownAlarmNames, (std::vector<std::string>{"nic"}));
    ASSERT_EQ(e.vehicles.size(), 1u);
    EXPECT_EQ(e.For("WA12345").tankLitres, 400);
    EXPECT_EQ(e.For("WA12345").speedLimitKmh, 70);
    EXPECT_FALSE(e.For("WA12345").silenceMinutes);
    EXPECT_TRUE(FromIni("[Zdarzenia]\nAlarmy=\n").events.alarms.empty());
}

TEST(SettingsRead, ReportKeysWithTheirDefaultsAndACommaInTrasaMinKm) {
    const ReportSettings d = FromIni("").reports;
    EXPECT_EQ(std::tie(d.stopMinutes, d.gapMinutes, d.tripMinKm, d.ignition), std::make_tuple(5, 60, 0.5, false));
    const ReportSettings r = FromIni("[Raporty]\nPostojMin=0\nPrzerwaMin=120\nTrasaMinKm= 1,25\nZaplon=1\n").reports;
    EXPECT_EQ(std::tie(r.stopMinutes, r.gapMinutes, r.tripMinKm, r.ignition), std::make_tuple(1, 120, 1.25, true));
    EXPECT_EQ(FromIni("[Raporty]\nTrasaMinKm=pół\n").reports.tripMinKm, 0.5);
}

TEST(SettingsRead, NotificationRulesTheirMailServerAndWhatCannotBeUsed) {
    const NotificationSettings n =
        FromIni("[Www]\nPort=8080\nAdres=10.0.0.5\n[Poczta]\nSerwer=smtp://poczta:587\nOd=serwer@firma.pl\n"
                "[Powiadomienia]\nNazwa=baza\n[Powiadomienie Noc]\nTypy=wyjazd_ze_strefy, brak_pozycji;nic\n"
                "Pojazdy=wa12345\nEmail=a@b.pl, c@d.pl\nWebhook=ftp://x\nCoIleMin=-5\n"
                "[Powiadomienie Pusta]\nTypy=zaplon\n[Powiadomienie Hak]\nWebhook=https://h/z\nSekret=k\n")
            .notifications;
    EXPECT_EQ(n.mail.server, "smtp://poczta:587");
    EXPECT_EQ(n.serverName, "baza");
    EXPECT_EQ(n.mapUrl, "http://10.0.0.5:8080/");
    ASSERT_EQ(n.rules.size(), 2u);
    const NotificationRule& night = n.rules[0];
    EXPECT_EQ(night.name, "Noc");
    EXPECT_EQ(night.types, (std::set<EventType>{EventType::WyjazdZeStrefy, EventType::BrakPozycji}));
    EXPECT_EQ(night.vehicles, (std::set<std::string>{"WA12345"}));
    EXPECT_EQ(night.emails, (std::vector<std::string>{"a@b.pl", "c@d.pl"}));
    EXPECT_EQ(night.webhook, "");
    EXPECT_EQ(night.intervalMinutes, 0);
    EXPECT_EQ(n.rules[1].webhook, "https://h/z");
    EXPECT_EQ(n.rules[1].intervalMinutes, 15);
    EXPECT_EQ(n.problems, (std::vector<std::string>{
                              Cp1250("Powiadomienie Noc: nieznany typ zdarzenia w Typy: nic"),
                              Cp1250("Powiadomienie Noc: Webhook musi zaczynać się od http:// lub https://: ftp://x"),
                              Cp1250("Powiadomienie Pusta: brak odbiorców (Email, Webhook): reguła pominięta")}));
    // Mail without a server; a map address others cannot open.
    const NotificationSettings bare = FromIni("[Www]\nPort=8080\nAdres=0.0.0.0\n[Powiadomienie A]\nEmail=a@b.pl\n").notifications;
    EXPECT_TRUE(bare.rules.empty());
    EXPECT_EQ(bare.mapUrl, "");
    EXPECT_FALSE(bare.serverName.empty());
    EXPECT_EQ(bare.problems.at(0), Cp1250("Powiadomienie A: Email wymaga serwera poczty (Serwer w sekcji [Poczta])"));
}

TEST(SettingsRead, UnitLimitsInMegabytesAndCountsWithTheirDefaultsAndBounds) {
    const Settings defaults = FromIni("");
    EXPECT_EQ(defaults.readMemoryBudget, std::size_t{256} << 20);
    EXPECT_EQ(defaults.diskReserve, std::uint64_t{1024} << 20);
    EXPECT_EQ(defaults.newVehiclesPerHour, 1000);
    EXPECT_EQ(defaults.www.connectionsPerAddress, 16);
    const Settings s = FromIni(
        "[Ustawienia]\nPamiecOdczytowMB=0\nRezerwaDyskuMB=0\nNowePojazdyNaGodzine=-5\nLicencje=001a2b3c4d5e6f70, "
        "00000000000000FF\n[Www]\nPolaczeniaZAdresu=100\n");
    EXPECT_EQ(s.readMemoryBudget, std::size_t{1} << 20);
    EXPECT_EQ(s.diskReserve, 0u);
    EXPECT_EQ(s.newVehiclesPerHour, 0);
    EXPECT_EQ(s.ownerCodeAllowList, (Items{"001A2B3C4D5E6F70", "00000000000000FF"}));
    EXPECT_EQ(s.www.connectionsPerAddress, 64);
}

// Files are read from and created in a fresh working directory.
class SettingsFileTest : public ::testing::Test {
protected:
    TestDirectory dir_{TestDirectory::Enter::Yes};
};

TEST_F(SettingsFileTest, LoadReadsTheFile) {
    std::ofstream("serwer.ini", std::ios::binary) << "[Ustawienia]\r\nPort=4600\r\nGodzina=0x3\r\n";
    const Settings s = ReadSettings(IniFile::Load("serwer.ini"), "");
    EXPECT_EQ(s.port, "4600");
    EXPECT_EQ(s.readHourIndex, 3);
}

TEST_F(SettingsFileTest, DataDirectoryIsCreatedOneLevel) {
    EnsureDataDirectory("dane");
    EXPECT_TRUE(fs::is_directory("dane"));
    EXPECT_NO_THROW(EnsureDataDirectory("dane"));
    EXPECT_NO_THROW(EnsureDataDirectory("."));
}

TEST_F(SettingsFileTest, DataDirectoryWithMissingParentFailsWithMessage) {
    try {
        EnsureDataDirectory("brak/dane");
        FAIL() << "no error";
    } catch (const ServerError& e) {
        EXPECT_EQ(std::string(e.what()),
                  Cp1250("Nie można było utworzyc katalogu dla danych : brak/dane dalsza praca niemożliwa !"));
    }
    EXPECT_FALSE(fs::exists("brak"));
}

}  // namespace
