unit InitC;
interface
implementation
uses InitX;
begin
  Note('C');
  writeln('InitC starts');
end.
