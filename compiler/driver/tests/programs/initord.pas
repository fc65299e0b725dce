program InitOrd;
{ units start in the order the USES clauses name them, each after the units it uses }
uses InitC, InitX, InitA, InitB;
begin
  writeln(Trail, ' ', Count, ' ', InitA.Tag, ' ', InitB.Tag);
end.
