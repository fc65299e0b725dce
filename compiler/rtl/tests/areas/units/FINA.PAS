unit FinA;

interface

procedure Say(const s: STRING);

implementation

procedure Say(const s: STRING);
begin
  WriteLn('A says ', s);
end;

begin
  WriteLn('A init');
end
POSTLUDE
begin
  WriteLn('A done');
end.
