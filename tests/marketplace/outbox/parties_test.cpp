// Client and supplier payloads from rows of the real schema.
#include "outbox_fixture.h"

namespace orv {
namespace {

// Checks the exact JSON text the outbox builder gives for client and supplier rows, and the error
// text when no payload can be built. The table cases each write their rows with SQL under id 1,
// and the fixture undoes them before the next case, so the id is free again. An archived or merged
// client fails like a missing one. The last test needs two states of one client in a row, so it
// runs its own statements instead of a table case.
class PartiesPayloadTest : public test::OutboxFixture {};

// Expected texts are compared character by character, so the alphabetical key order and the
// explicit nulls are part of what is checked. A missing remote_source gives "desktop", but a
// stored empty text stays empty, so only the absent value gets the default. The index in a blob
// error is the column's place in the query, so reordering that query changes the text.
const test::PayloadCase kCases[] = {
    {"client with every field, texts untrimmed and an empty note kept",
     "INSERT INTO clients (id, company_name, contact_name, address, phone, email, nif, nis, ai, rc, notes, "
     "external_key,"
     " remote_id, remote_source, client_scope, is_system) VALUES (1, 'Garage Atlas', ' Ali ', '1 rue Didouche', "
     "'0550', 'a@atlas.dz', 'N1', 'S1', 'AI1', 'RC1', '', 'K1', 'r-9', 'web', 'web', 0)",
     "client",
     R"({"address":"1 rue Didouche","ai":"AI1","companyName":"Garage Atlas","contactName":" Ali ",)"
     R"("email":"a@atlas.dz","externalKey":"K1","nif":"N1","nis":"S1","notes":"","phone":"0550","rc":"RC1",)"
     R"("remoteId":"r-9","remoteSource":"web"})"},
    {"client with only a contact name: nulls under every key, made here",
     "INSERT INTO clients (id, contact_name) VALUES (1, 'Karim')", "client",
     R"({"address":null,"ai":null,"companyName":null,"contactName":"Karim","email":null,"externalKey":null,)"
     R"("nif":null,"nis":null,"notes":null,"phone":null,"rc":null,"remoteId":null,"remoteSource":"desktop"})"},
    {"client whose source is the empty text keeps it",
     "INSERT INTO clients (id, contact_name, remote_source) VALUES (1, 'Karim', '')", "client",
     R"({"address":null,"ai":null,"companyName":null,"contactName":"Karim","email":null,"externalKey":null,)"
     R"("nif":null,"nis":null,"notes":null,"phone":null,"rc":null,"remoteId":null,"remoteSource":""})"},
    {"archived client", "INSERT INTO clients (id, contact_name, archived_at) VALUES (1, 'A', '2026-01-01')", "client",
     "error: Query returned no rows"},
    {"merged client",
     "INSERT INTO clients (id, contact_name) VALUES (2, 'B'); "
     "INSERT INTO clients (id, contact_name, merged_into_id) VALUES (1, 'A', 2)",
     "client", "error: Query returned no rows"},
    // Text columns turn numbers into text when storing them: only bytes stay another class.
    {"client whose contact name holds bytes", "INSERT INTO clients (id, contact_name) VALUES (1, x'41')", "client",
     "error: Invalid column type Blob at index: 1, name: contact_name"},
    {"inactive supplier with every field",
     "INSERT INTO suppliers (id, company_name, contact_name, address, phone, email, nif, nis, ai, rc, bank_name, "
     "bank_account, payment_terms, notes, status) VALUES (1, 'Pièces Sud', 'Nadia', 'Oran', '041', 'n@sud.dz', 'N', "
     "'S', 'A', 'R', 'BNA', '0012', '30 jours', 'note', 'inactive')",
     "supplier",
     R"({"address":"Oran","ai":"A","bankAccount":"0012","bankName":"BNA","companyName":"Pièces Sud",)"
     R"("contactName":"Nadia","email":"n@sud.dz","nif":"N","nis":"S","notes":"note","paymentTerms":"30 jours",)"
     R"("phone":"041","rc":"R","status":"inactive"})"},
    {"supplier with only its name", "INSERT INTO suppliers (id, company_name) VALUES (1, '')", "supplier",
     R"({"address":null,"ai":null,"bankAccount":null,"bankName":null,"companyName":"","contactName":null,)"
     R"("email":null,"nif":null,"nis":null,"notes":null,"paymentTerms":null,"phone":null,"rc":null,)"
     R"("status":"active"})"},
    {"supplier whose bank account holds a blob",
     "INSERT INTO suppliers (id, company_name, bank_account) VALUES (1, 'F', x'00ff')", "supplier",
     "error: Invalid column type Blob at index: 10, name: bank_account"},
};

TEST_F(PartiesPayloadTest, RowsGiveTheirObjects) { check_cases(kCases); }

// The refusal depends on archived_at as it stands at build time: clearing the column is enough,
// and nothing remembers the earlier failure.
TEST_F(PartiesPayloadTest, AClientBuildsAgainOnceUnarchived) {
  exec("INSERT INTO clients (id, contact_name, archived_at) VALUES (3, 'A', '2026-01-01')");
  EXPECT_EQ(payload("client", 3), "error: Query returned no rows");
  exec("UPDATE clients SET archived_at = NULL WHERE id = 3");
  // The first 12 characters end at the n of null, which is enough to tell a built object from a
  // text starting with "error: ".
  EXPECT_EQ(payload("client", 3).substr(0, 12), R"({"address":n)");
}

}  // namespace
}  // namespace orv
