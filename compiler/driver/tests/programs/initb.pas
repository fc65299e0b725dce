unit InitB;
interface
uses InitX, InitA;
function Tag: string;
implementation
function Tag: string; begin Tag := 'B' end;
begin
  inc(InitA.Count);
  Note('B');
  writeln('InitB starts');
end.
