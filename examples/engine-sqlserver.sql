-- The engine catalogue for SQL Server: the table Engine, one search rule a
-- row. A search asks the enabled rules (State 1) of one Sort, at most three,
-- in ascending ID order. A NULL text column is read as the empty string.
-- See example-rule.sql for a rule and what each column means.
CREATE TABLE Engine (
  ID int NOT NULL PRIMARY KEY,
  Sort nvarchar(100) NOT NULL,
  State int NOT NULL DEFAULT 0,
  Engine nvarchar(max) NULL,
  URL nvarchar(max) NULL,
  Charset nvarchar(max) NULL,
  HeaderName nvarchar(max) NULL,
  HeaderValue nvarchar(max) NULL,
  ZeroHTML nvarchar(max) NULL,
  CycBorder nvarchar(max) NULL,
  URLStart nvarchar(max) NULL,
  URLEnd nvarchar(max) NULL,
  TitleStart nvarchar(max) NULL,
  TitleEnd nvarchar(max) NULL,
  ContentStart nvarchar(max) NULL,
  ContentEnd nvarchar(max) NULL,
  WordStart nvarchar(max) NULL,
  WordEnd nvarchar(max) NULL
);

-- Serves the one query of a search: WHERE Sort = ? AND State = 1 ORDER BY ID.
CREATE INDEX EngineBySort ON Engine (Sort, State, ID);
