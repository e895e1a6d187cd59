-- The engine catalogue for PostgreSQL: the table Engine, one search rule a
-- row. A search asks the enabled rules (State 1) of one Sort, at most three,
-- in ascending ID order. A NULL text column is read as the empty string.
-- See example-rule.sql for a rule and what each column means.
--
-- The names are left unquoted, so PostgreSQL keeps them in lower case
-- (engine, sort, urlstart, ...); the system names them unquoted in its query
-- and matches column names without regard to case.
CREATE TABLE Engine (
  ID integer PRIMARY KEY,
  Sort text NOT NULL,
  State integer NOT NULL DEFAULT 0,
  Engine text,
  URL text,
  Charset text,
  HeaderName text,
  HeaderValue text,
  ZeroHTML text,
  CycBorder text,
  URLStart text,
  URLEnd text,
  TitleStart text,
  TitleEnd text,
  ContentStart text,
  ContentEnd text,
  WordStart text,
  WordEnd text
);

-- Serves the one query of a search: WHERE Sort = ? AND State = 1 ORDER BY ID.
CREATE INDEX EngineBySort ON Engine (Sort, State, ID);
