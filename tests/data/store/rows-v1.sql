-- Rows as an earlier release writes them: booleans 1/0, UTC date text with milliseconds, lists
-- joined with ",", settings changed by the user, schema version 1.
INSERT INTO "Hosts" ("host", "parental", "categories", "date") VALUES ('https://shop.example.com/a_b?q=50%25', 0, 'malware,phishing', '2023-11-05T14:03:27.123');
INSERT INTO "Hosts" ("host", "parental", "categories", "date") VALUES ('https://shop.example.com/a_b?q=50%25', 1, 'gambling', '2023-11-05T14:03:27.125');
INSERT INTO "Hosts" ("host", "parental", "categories", "date") VALUES ('casino.example', 1, '', '2024-02-29T23:59:59.999');
INSERT INTO "Settings" ("name", "value") VALUES ('filterMalware', '0') ON CONFLICT ("name") DO UPDATE SET "value" = excluded."value";
INSERT INTO "Settings" ("name", "value") VALUES ('filterCategories', '1') ON CONFLICT ("name") DO UPDATE SET "value" = excluded."value";
INSERT INTO "Settings" ("name", "value") VALUES ('blockingMalware', 'malware,phishing,fraud,miners,pua') ON CONFLICT ("name") DO UPDATE SET "value" = excluded."value";
INSERT INTO "Settings" ("name", "value") VALUES ('blockingCategories', 'gambling,porn') ON CONFLICT ("name") DO UPDATE SET "value" = excluded."value";
PRAGMA user_version = 1;
