-- The store's tables exactly as earlier releases create them (names, declared types, constraints,
-- column order), without any index.
CREATE TABLE IF NOT EXISTS "Hosts" ("id" INTEGER PRIMARY KEY NOT NULL, "host" TEXT NOT NULL, "parental" INTEGER NOT NULL, "categories" TEXT NOT NULL, "date" TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS "Settings" ("name" TEXT PRIMARY KEY NOT NULL, "value" TEXT NOT NULL);
