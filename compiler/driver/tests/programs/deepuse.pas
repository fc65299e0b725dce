program deepuse;
uses deepw, deepexpr;
begin B; end.
