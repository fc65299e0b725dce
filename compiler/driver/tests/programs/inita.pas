unit InitA;
interface
uses InitX;
var
  Count: integer;
function Tag: string;
implementation
uses InitB;
function Tag: string; begin Tag := 'A' + InitB.Tag end;
begin
  Count := 0;
  Note('A');
  writeln('InitA starts');
end.
